// A script error inside a timer callback, after the skin has started.
host.title = "callback error";
host.setTimeout(function () {
  var value = 1;
  value.noSuchMethod();  // ERROR HERE
}, 20);
