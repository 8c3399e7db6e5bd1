// Prints a burst of numbered lines in one script call, as a skin that logs every event of a
// large load does.
for (var i = 0; i < 3000; i++) host.print("line " + i);
