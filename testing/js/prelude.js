// Shared helpers of the JScript tests: report each check as a TAP-like line; done() closes the run.
var __passed = 0, __failed = 0;
function ok(cond, msg) { if (cond) { __passed++; WScript.Echo("ok " + (__passed + __failed) + " - " + msg); } else { __failed++; WScript.Echo("not ok " + (__passed + __failed) + " - " + msg); } }
function eq(actual, expected, msg) { ok(actual === expected, msg + " (got " + actual + ", expected " + expected + ")"); }
function throws(fn, msg) { var threw = false; try { fn(); } catch (e) { threw = true; } ok(threw, msg); }
function hex(n) { return "0x" + ((n < 0 ? n + 0x100000000 : n).toString(16)); }
function done() { WScript.Echo("# done: " + __passed + " passed, " + __failed + " failed"); WScript.Quit(__failed ? 1 : 0); }
