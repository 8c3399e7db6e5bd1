// Engine test skin for the window's controls: the layout's pages and controls, each control's
// script members, and what a person does to them. The test process waits for titles this skin
// sets ("... ready", then each event as it arrives), does what a person would (drag a tile,
// right-click one and pick a menu line, double-click, switch tabs, type, click a link and the
// advertisement), then clicks "Finish". Prints "ok"/"not ok" lines; ends with 42 when every
// check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}
var events = [];
function seen(what) {
  events.push(what);
  host.title = "controls: " + what;
}

// ---- the layout's controls and pages --------------------------------------------------
var tabs = host.control("tabs"), tiles = host.control("games"), info = host.control("info");
check(tabs !== null && tiles !== null && info !== null, "the layout's controls are found by id");
check(host.control("nosuch") === null, "an unknown id gives null");
check(tabs.count === 2 && tabs.current === "library" && host.page === "library",
      "the tabs offer the layout's pages and the first one shows (" + tabs.current + ")");
check(tiles.page === "library" && host.control("close").page === "", "controls know their page");
check(host.control("logBox").visible === false && tiles.visible === true, "only the shown page's controls are visible");
host.page = "log";
check(tabs.selected === 1 && host.control("logBox").visible && !tiles.visible, "showing a page moves the tabs and the controls");
host.page = "library";

// ---- the tile list ------------------------------------------------------------------------
var folder = host.skinPath.replace(/[^\\]*$/, "");
check(tiles.add("k1", "Snake Run", folder + "good.png", "installed", 40) === 0, "a tile is added with an icon");
check(tiles.error === "", "a good icon is taken");
check(tiles.add("k2", "Tank", "", "", -1) === 1 && tiles.add("k3", "Chess") === 2, "more tiles are added");
check(tiles.add("k2", "again") === -1 && tiles.count === 3, "a taken key is refused");
check(tiles.set("k2", "badge", "downloading") && tiles.set("k2", "progress", 150) && tiles.set("k3", "name", "Chess 2"),
      "tile fields are updated");
check(tiles.get("k2", "badge") === "downloading" && tiles.get("k2", "progress") === 100 && tiles.get("k3", "name") === "Chess 2" &&
      tiles.get("k1", "icon") === folder + "good.png", "tile fields read back (progress capped at 100)");
check(tiles.set("nosuch", "name", "x") === false && tiles.set("k1", "colour", "x") === false && tiles.get("nosuch", "name") === null,
      "an unknown key or field is refused");
check(tiles.set("k3", "icon", folder + "cut.png") === false && /damaged or truncated/.test(tiles.error),
      "a truncated icon is refused with the reason (" + tiles.error + ")");
check(tiles.add("k4", "Gone") === 3 && tiles.move(3, 0) && tiles.keyAt(0) === "k4" && !tiles.move(0, 4) && tiles.remove("k4") && !tiles.remove("k4") && tiles.count === 3 && tiles.keyAt(0) === "k1", "a tile is moved and removed by key");
tiles.selected = 1;
check(tiles.selected === 1 && tiles.keyAt(1) === "k2" && tiles.keyAt(7) === null && tiles.indexOf("k3") === 2,
      "the selection and keys by index");
check(tiles.add("k0", "First", null, "", -1, 0) === 0 && tiles.keyAt(0) === "k0" && tiles.keyAt(1) === "k1" && tiles.selected === 2 &&
      tiles.add("k9", "Last", null, "", -1, 99) === 4 && tiles.remove("k0") && tiles.remove("k9") && tiles.selected === 1,
      "a tile is added at a given place, the selection staying on its tile");
tiles.selected = -1;
tiles.addMenuItem("open", "Open");
tiles.addMenuItem("-");
tiles.addMenuItem("remove", "Remove");
tiles.onselect = function (index, key) { seen("select:" + index + "/" + key); };
tiles.onactivate = function (index, key) { seen("activate:" + index + "/" + key); };
tiles.onrightclick = function (index, key) { seen("rightclick:" + index + "/" + key); };
tiles.onmenu = function (id, key) { seen("menu:" + id + "/" + key); };
tiles.onmove = function (from, to) { seen("move:" + from + "/" + to + "/" + tiles.keyAt(0) + tiles.keyAt(1) + tiles.keyAt(2)); };
tiles.ondragout = function (index, key) { seen("dragout:" + index + "/" + key); };

// ---- pictures, text, edit box --------------------------------------------------------------
var image = host.addImage(300, 40, 80, 60);
image.page = "library";
check(image.load("good.png") && image.pictureWidth === 40 && image.pictureHeight === 30 && image.error === "",
      "an image shows a PNG of the skin package");
check(!image.load(folder + "cut.png") && /damaged or truncated/.test(image.error) && image.pictureWidth === 40,
      "a truncated PNG file is refused and the image keeps its picture (" + image.error + ")");
check(!image.load(folder + "missing.png") && image.error !== "", "a missing file is refused");
var ad = host.addPicture(300, 110, 80, 60, function () { seen("ad"); });
check(ad.load(folder + "good.png"), "the advertisement area shows a PNG file");
check(info.plainText === "more\nSnake Run\nPlay now", "the layout's markup is read (" + info.plainText + ")");
info.onlink = function (target) { seen("link:" + target); };
var edit = host.addEdit("C:\\Games", 300, 180, 160, 22, function (text) { seen("edit:" + text); });
edit.text = "D:\\Store";
check(edit.text === "D:\\Store" && events.length === 0, "an edit box's text is set and read without onchange");
tabs.onselect = function (index, page) { seen("tab:" + index + "/" + page + "/" + host.page); };
var named = host.addLabel("named", 300, 210, 100, 20);
named.id = "named";
check(host.control("named") === named, "a script-made control is found by the id it was given");
var threw = false;
try { host.addLabel("twin", 300, 230, 100, 20).id = "named"; } catch (e) { threw = true; }
check(threw, "a taken id cannot be given again");

// ---- snapshots ------------------------------------------------------------------------------
var refused = ["..\\up.png", "sub\\page.png", "page.bmp", "C:\\page.png", "con.png", ""];
for (var i = 0; i < refused.length; i++) check(host.snapshot(refused[i]) === null, "snapshot refuses '" + refused[i] + "'");

host.addButton("Finish", 400, 290, 70, 24, finish);
host.title = "Velum controls test ready";

function finish() {
  var want = ["move:0/2/k2k3k1", "dragout:1/k3", "menu:open/k3", "activate:0/k2", "tab:1/log/log", "edit:D:\\Storex", "link:info:7", "ad"];
  for (var i = 0; i < want.length; i++) {
    var found = false;
    for (var j = 0; j < events.length; j++) found = found || events[j] === want[i];
    check(found, "a person's action reaches the script: " + want[i]);
  }
  host.page = "library";
  var shot = host.snapshot("page.png");
  check(shot !== null && /page\.png$/.test(shot), "a snapshot is written (" + shot + ")");
  host.print("events: " + events.join(" | "));
  host.exit(failures === 0 ? 42 : 1);
}
