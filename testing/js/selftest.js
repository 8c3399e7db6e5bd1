// The runner itself: the script host runs JScript, reaches the build folder and its helpers work.
ok(typeof QORVIN_BIN === "string" && QORVIN_BIN.length > 0, "the runner passes the build folder");
eq(1 + 1, 2, "arithmetic in the platform's JScript engine");
var fso = new ActiveXObject("Scripting.FileSystemObject");
ok(fso.FolderExists(QORVIN_BIN), "the build folder exists");
throws(function () { null.x = 1; }, "a runtime error is catchable");
