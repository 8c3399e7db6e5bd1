// A script that cannot be compiled.
var fine = 1;
var broken = (1 + ;  // ERROR HERE
