// The reference skin: the same marks at the same moments, with no component behind them.
host.print("bench: skin loaded");
host.setTimeout(function () {
  host.print("bench: INIT answered 0");
  host.print("bench: UNINIT answered 0");
  host.exit(0);
}, 0);
