// Stays busy in one script call far longer than any test waits, as a hung step would.
var until = new Date().getTime() + 120000;
while (new Date().getTime() < until) {}
host.exit(0);
