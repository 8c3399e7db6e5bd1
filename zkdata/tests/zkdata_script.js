// ZkData as a script sees it: members by name through the type library, children as objects
// that share the tree, scalars through Value, and the refusals of Value put.
var zk = new ActiveXObject("QorvinTest.ZkData");
eq(zk.Type, 0, "a new value is NONE");
eq(zk.Format, 1, "a new value has the XML format");

var score = zk.Map("score");
eq(zk.Type, 4, "reading a key turns the value into a map");
eq(zk.Size, 1, "and adds the key");
eq(score.Type, 0, "with a NONE value");
score.Value = 12;
eq(zk.Map("score").Value, 12, "a child object writes into the tree");

var title = "\u8fde\u8fde\u770b";
zk.Map("title").Value = title;
eq(zk.Map("title").Value, title, "text comes back as it went in");
eq(zk.Map("title").Size, 9, "stored as UTF-8 bytes");

throws(function () { zk.Map("ratio").Value = 1.5; }, "a number with a fraction is refused");
throws(function () { zk.Map("flag").Value = true; }, "a boolean is refused");
eq(zk.Map("ratio").Type, 0, "the refused value leaves the node as it was");

var list = zk.Map("list");
list.List(2).Value = 7;
eq(list.Size, 3, "a list grows to the index it is given");
eq(list.List(0).Type, 0, "with NONE elements");
eq(list.List(2).Value, 7, "and the value at the index");

zk.MapInsert(0, "first", -1);
eq(zk.MapGetKey(0), "first", "MapInsert places the key at its index");
eq(zk.Map("first").Value, -1, "with its value");
throws(function () { zk.MapInsert(99, "late", 1); }, "an index past the end is refused");
zk.MapErase("first");
ok(!zk.MapIsKeyExist("first"), "MapErase removes the key");

var src = new ActiveXObject("QorvinTest.ZkData");
src.Map("a").Value = 1;
src.Map("b").List(0).Value = "x";
var copy = new ActiveXObject("QorvinTest.ZkData");
copy.Value = src;
ok(copy.IsEqual(src), "Value put of another ZkData copies the tree");
copy.Map("a").Value = 2;
eq(src.Map("a").Value, 1, "and the copy shares nothing");
ok(!copy.IsEqual(src), "so the two differ after a change");
ok(zk.IsEqual(zk), "a tree equals itself");
copy.Value = zk;
ok(!copy.IsEqual(zk), "but a copy holding NONE values does not: distinct NONE nodes never match");

zk.Format = 2;
eq(zk.Format, 2, "Format takes the BEN format");
throws(function () { zk.Format = 6; }, "Format refuses unknown formats");
