// A script error in the global code of the second script file.
var nothing = null;
host.print("before the error");
nothing.member = 1;  // ERROR HERE
host.exit(0);
