// The reference skin: the same window and marks with no component and no movie behind them.
host.addFlashView(0, 0, 400, 300);
host.print("bench: skin loaded");
host.setTimeout(function () {
  host.print("bench: first frame");
  host.print("bench: UNINIT answered 0");
  host.exit(0);
}, 0);
