// A script error inside an event handler called by a component.
var component = host.create("VelumTest.Component");
host.connect(component, function (name, p1, p2) {
  undefinedFunction(name);  // ERROR HERE
});
host.setTimeout(function () { component.call("echo", 1, 2); }, 20);
