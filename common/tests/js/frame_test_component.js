// The frame's test-only component driven from the platform's JScript engine, as skins drive the
// shipping components: created by ProgID, `call` with names in any case, the forms in which
// script values reach a handler, and the two call styles. (Events are checked from C++: Wine's
// script host cannot connect script functions to an object's events.)
var o = new ActiveXObject("FrameTest.FrameTestObject");
eq(o.call("init"), 1, "init reaches INIT");
eq(o.call("Init"), 2, "Init reaches INIT");
eq(o.call("INIT"), 3, "INIT reaches INIT");
eq(typeof o.call("INIT "), "undefined", "INIT with a trailing blank is unknown and gives no result");
eq(o.call("count"), 3, "the unknown name ran no handler");

eq(o.call("typeof"), "10:80020004|10:80020004", "left-out parameters arrive as VT_ERROR DISP_E_PARAMNOTFOUND");
eq(o.call("typeof", undefined, null), "0|1", "undefined arrives as VT_EMPTY, null as VT_NULL");
eq(o.call("typeof", 5, 2.5), "3|5", "whole numbers arrive as VT_I4, others as VT_R8");
eq(o.call("typeof", "s", true), "8|11", "strings arrive as VT_BSTR, booleans as VT_BOOL");
eq(o.call("typeof", 3000000000), "5|10:80020004", "a whole number beyond 32 bits arrives as VT_R8");
eq(o.call("echo", "h\u00e9llo \u7c7b\u578b"), "h\u00e9llo \u7c7b\u578b", "a string makes the round trip");
eq(o.call("echo", -7), -7, "a number makes the round trip");
throws(function () { o.call("fail", -2147467259); }, "a failing handler raises a script error");
eq(o.call("fire", "Nobody"), 0, "an event without sinks is raised with success");

var f = new ActiveXObject("FrameTest.FrameTestFlashObject.1");
eq(typeof f.call("nothing"), "undefined", "the flash style answers an unknown name without an error");
eq(f.call("INIT"), 1, "the flash style runs known handlers");
eq(f.call("fail", -2147467259), "written", "the flash style does not report a handler's failure");
