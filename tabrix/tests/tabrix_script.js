// Tabrix as the skin scripts see it: the registered tabrix.dll driven by the platform's JScript
// engine. Each block is one behaviour; its checks read as the sentence they prove.
function tabrix() { return new ActiveXObject("Tabrix.Tabrix"); }
function keys(o) { var k = []; for (var name in o) k.push(name); return k.join(","); }
function values(o) { var v = []; for (var e = new Enumerator(o); !e.atEnd(); e.moveNext()) v.push(e.item()); return v.join(","); }

// An object and an array at once.
(function () {
  var o = tabrix();
  ok(o.IsTabrix === true, "IsTabrix is true");
  eq(o.length, 0, "a new object is empty");
  o[0] = "a"; o[1] = "b";
  var joined = "";
  for (var i = 0; i < o.length; i++) joined += o[i];
  eq(joined, "ab", "indices walk like an array");
  o.name = "n";
  eq(o.name, "n", "names read like object properties");
  eq(o.Count, 3, "Count holds names and indices");
  eq(o.length, 3, "length is the larger of Count and one past the highest index");
  o[5] = "f";
  eq(o.length, 6, "an index past Count sets length");
  o.number = 1.5; o.flag = false; o.nothing = null; o.list = [1, 2];
  eq(o.number, 1.5, "a fractional number survives");
  eq(o.flag, false, "a boolean survives");
  eq(o.nothing, null, "null survives");
  eq(o.list[1], 2, "a script array is kept as the same object");
})();

// The length mark and its recount.
(function () {
  var o = tabrix();
  o[3] = "x";
  eq(o.length, 4, "obj[3] on a new object: length 4");
  eq(o.Count, 1, "obj[3] on a new object: Count 1");
  ok(o.Add(10, "y") === true, "Add answers true");
  eq(o.Count, 2, "Add stores a member");
  eq(o.length, 4, "Add leaves the length mark");
  delete o[3];
  eq(o.length, 11, "delete recounts the mark, seeing what Add stored");
  var p = tabrix();
  p[3] = "x"; p.Add(10, "y"); p.Remove(3);
  eq(p.length, 4, "Remove leaves the mark");
  eq(p.Count, 1, "Remove removes the member");
  p.Remove(99);
  eq(p.Count, 1, "Remove of nothing changes nothing");
})();

// Names: their DISPIDs, case, and the decimal rule.
(function () {
  var o = tabrix();
  o.foo = 1; o.bar = 2; o[2] = "two"; o[0] = "zero";
  eq(keys(o), "bar,foo,0,2", "for-in: newer names first, then indices in order");
  eq(values(o), "2,1,zero,two", "Enumerator yields the values in the same order");
  o.Foo = 3;
  eq(o.foo, 1, "obj.foo and obj.Foo are different members");
  eq(o.Foo, 3, "obj.Foo holds its own value");
  eq(o.LENGTH, 5, "type-library names are found in any case");
  eq(o.count, 5, "Count answers as count too");
  ok(o.add(1, "x") === true && o[1] === "x", "add in any case is the type library's Add");
  var p = tabrix();
  p["05"] = "named";
  eq(p.length, 1, "obj[\"05\"] is a name, not index 5");
  eq(p["05"], "named", "the name \"05\" reads back");
  eq(typeof p.Item(5), "undefined", "index 5 stays empty");
  p["-1"] = "minus one";
  eq(p["-1"], "minus one", "\"-1\" is a name, since -1 starts every enumeration");
  eq(keys(p), "-1,05", "the newest name comes first");
  ok("05" in p, "the in operator finds a member");
  ok(!("missing" in p), "the in operator misses an unknown name");
})();

// Reading what is not there.
(function () {
  var o = tabrix();
  o[1] = 1;
  eq(typeof o.Item("nothing"), "undefined", "Item of an unknown name is empty");
  eq(typeof o.Item(5), "undefined", "Item of an empty index is empty");
  eq(typeof o.nothing, "undefined", "an unknown name reads as undefined");
  // A number always resolves; Invoke then answers DISP_E_MEMBERNOTFOUND, which this script
  // engine raises as an error.
  throws(function () { return o[5]; }, "reading an index that holds nothing fails");
  o.gone = 1; delete o.gone;
  throws(function () { return o.gone; }, "a deleted name is known but holds nothing");
  throws(function () { delete o.neverSeen; }, "deleting an unknown name fails");
})();

// Item, also called as a function.
(function () {
  var o = tabrix();
  o[0] = "zero"; o[7] = "seven"; o.key = "value";
  eq(o.Item(7), "seven", "Item by index");
  eq(o.Item("key"), "value", "Item by name");
  eq(o.Item("7"), "seven", "Item by decimal text");
  eq(o[0], "zero", "member 0 shares DISPID 0 with Item");
  eq(o(7), "seven", "calling the object is Item");
  var holder = { get: o };
  eq(holder.get(7), "seven", "called as a method of another object, with its this, it is still Item");
})();

// Stored functions are called with "this" bound.
(function () {
  var o = tabrix();
  o.base = 10;
  o.sum = function (a, b) { return this.base + a + b; };
  eq(o.sum(1, 2), 13, "a stored function receives the object as this and its arguments");
  o.self = function () { return this; };
  ok(o.self() === o, "this is the Tabrix itself");
  o.set = function (v) { this[9] = v; };
  o.set("nine");
  eq(o[9], "nine", "the function can write through this");
  eq(o.length, 10, "and its writes move the mark");
  o.text = "not a function";
  throws(function () { o.text(); }, "calling a stored string fails");
})();

// new on a Tabrix, and New, Clone, Copy.
(function () {
  var o = tabrix();
  o.nested = tabrix(); o.nested.v = 1; o[2] = "two"; o.array = [1];
  var empty = new o(), zero = new o(0), shallow = new o(1), deep = new o(2);
  eq(empty.Count + zero.Count, 0, "new obj() and new obj(0) are empty");
  ok(shallow.nested === o.nested, "new obj(1) shares nested objects");
  ok(deep.nested !== o.nested, "new obj(2) copies nested Tabrix objects");
  eq(deep.nested.v, 1, "with their members");
  ok(deep.array === o.array, "script arrays are shared even by a deep copy");
  eq(deep.length, 3, "the copy's length follows the indices it got");
  var copy = o.Copy(), clone = o.Clone(), fresh = o.New();
  copy.nested.v = 2;
  eq(o.nested.v, 1, "changing a nested object of Copy leaves the source unchanged");
  clone.nested.v = 3;
  eq(o.nested.v, 3, "Clone shares the nested object");
  eq(fresh.Count, 0, "New is empty");
  ok(fresh.IsTabrix && fresh !== o, "New is another Tabrix");
  throws(function () { return new o("2"); }, "a mode that is not a number is refused");
  throws(function () { return new o(1, 2); }, "two modes are refused");
  throws(function () { return new o(3); }, "an unknown mode is refused");
  o.self = o;
  var cyclic = o.Copy();
  ok(cyclic.self === cyclic, "a deep copy of a cycle is the same cycle");
})();

// Data names come from DataID.dat beside tabrix.dll.
(function () {
  var o = tabrix();
  o.Score = 5;
  eq(o[1001], 5, "obj.Score and obj[1001] are one member");
  eq(o.length, 1002, "writing a data name moves length");
  eq(keys(o), "Score", "for-in names the member by its data name");
  var p = tabrix();
  p[1001] = 6;
  eq(p.Score, 6, "in every Tabrix");
})();

// The data centre: one per process.
(function () {
  var a = tabrix(), b = tabrix();
  ok(a.DataCenter === b.DataCenter, "two DataCenter reads give the same object");
  var direct = new ActiveXObject("Tabrix.DataCenter");
  ok(direct === a.DataCenter, "creating the DataCenter class gives it too");
  a.DataCenter.shared = "left by a";
  eq(b.DataCenter.shared, "left by a", "a member written through one is read through the other");
  var copy = direct.Copy(), fresh = direct.New();
  copy.own = 1; fresh.own = 1;
  eq(typeof direct.Item("own"), "undefined", "Copy and New of the data centre are plain objects");
  ok(copy.DataCenter === direct, "which reach the same data centre");
})();
