// The demo crash. scripts/demo.sh runs Qorvin.exe a second time with QORVIN_DEMO_CRASH=1 in the
// environment; the engine's debug switch then makes the process crash here, before anything
// else of the skin runs, so that the crash handler the launcher armed writes a report and
// starts the report sender. In every other run the switch answers false and the walk checks it.
var demoCrashSwitch = host.debugCrash();
addWalkSteps([
  function () { expect(demoCrashSwitch === false, "the demo crash switch is off in this run"); }
]);
