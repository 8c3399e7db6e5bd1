// Hot games, advertisements, tips and the store folder move on the scripted walk, as the main
// window shows them: the hot games of two categories as tiles of the Hot games page with their
// icons, one added to the library, the advertisement pictures rotating in the window's picture
// area (the JPEG one shown as a PNG), one tip in the tip area, a hot game dragged out, and a
// store folder moved with its progress polled until it is done. scripts/demo.sh lays out the
// folder to move and brings the tip forward (its block "hot games, advertisements, tips and the store move").

var extras = {
  hot: {},          // game id -> hall id, from AddHotGame
  hotIcons: {},     // game id -> icon file, from IconDownloadComplete
  ads: [],          // picture paths of ShowNextMainAd 0, in order
  adsNone: 0,       // ShowNextMainAd -1
  tips: [],         // the "Tips" objects' pages
  states: [],       // "state/copyprogress" seen while the store moved
  dragOver: null,   // the OnDragOver object of the game item drag
  storeBefore: ""
};
var DEMO_MOVE_FROM = "C:\\QorvinDemoMoveFrom";  // scripts/demo.sh fills it before each run
var DEMO_MOVE_TO = "C:\\QorvinDemoMoveTo";
var DEMO_DROP = "C:\\QorvinDemoDrop";  // where scripts/demo.sh has the dragged items dropped

addWalkListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "AddHotGame" && param1) {
    extras.hot[String(param1.gameid)] = String(param1.hallid);
  } else if (event == "IconDownloadComplete" && param2) {
    extras.hotIcons[String(param2.gameid)] = String(param2.file);
  } else if (event == "ShowNextMainAd") {
    if (param1 == 0) extras.ads.push(String(param2)); else extras.adsNone++;
  } else if (event == "OnDragOver" && param1) {
    extras.dragOver = { gameid: String(param1.gameid), isself: param1.isself, file: String(param1.file) };
  } else if (event == "Tips" && param1) {
    extras.tips.push(String(param1.url));
  }
});

function distinctAds() {
  var seen = {}, n = 0;
  for (var i = 0; i < extras.ads.length; i++) if (!seen[extras.ads[i]]) { seen[extras.ads[i]] = true; n++; }
  return n;
}

// Notes the Settings page's view of the move (phase/thousandths) each time it changes.
function recordMoveState() {
  var text = storeMove.state + "/" + storeMove.copyprogress;
  if (extras.states.length == 0 || extras.states[extras.states.length - 1] != text) extras.states.push(text);
}

addWalkSteps([
  function () {
    // The Hot games page, shown as a person would: its first category's games arrive as tiles.
    host.page = "hot";
    hotPageShowCategory(hotPage.order[0]);
    return { until: function () { return hotPage.tiles.indexOf("2004") >= 0; }, timeoutMs: 20000,
             what: "the hot games of category 1 arrived as tiles of the Hot games page (AddHotGame)" };
  },
  function () {
    expect(extras.hot["1002"] == "1000001" && extras.hot["2002"] == "1000002" &&
           /^PC game/.test(hotPage.tiles.get("1002", "badge")) && /^flash game/.test(hotPage.tiles.get("2002", "badge")),
           "hot games carry the hall derived from their game type, and their tiles say it (" +
           hotPage.tiles.get("1002", "badge") + "; " + hotPage.tiles.get("2002", "badge") + ")");
    expect(hotPage.order.length == 2 && hotPage.buttons[1].text == "\u00bb Popular" && hotPage.buttons[2].text == "Classics",
           "the page offers one button per category the server configuration names (" +
           hotPage.buttons[1].text + ", " + (hotPage.buttons[2] ? hotPage.buttons[2].text : "none") + ")");
    hotPageShowCategory(2);
    return { until: function () { return hotPage.tiles.indexOf("6003") >= 0 && hotPage.tiles.indexOf("2006") >= 0; },
             timeoutMs: 20000, what: "the hot games of category 2 replaced those of category 1 on the page" };
  },
  function () {
    expect(extras.hot["6001"] == "1000006" && /^emulator game/.test(hotPage.tiles.get("6001", "badge")) &&
           hotPage.tiles.indexOf("1002") < 0 && hotPage.tiles.count == 3,
           "the page shows only category 2, an emulator hot game among them (" + hotPage.status.text + ")");
    return { until: function () { return extras.hotIcons["1002"] !== undefined && hotPage.tiles.get("6001", "icon") != ""; },
             timeoutMs: 30000, what: "hot games of both categories have their icons, shown on the tiles (IconDownloadComplete)" };
  },
  function () {
    // Added from the hot games, the game shows on the Library page; removed again through the
    // Library page's menu, so the library the walk leaves stays as the library part expects.
    hotPage.tiles.selected = hotPage.tiles.indexOf("6003");
    hotPageShowInfo("6003");
    expect(hotPageAddToLibrary("6003") && games.indexOf("6003") >= 0 && /added to your library/.test(hotPage.status.text),
           "Add to library puts the hot game on the Library page (" + hotPage.status.text + ")");
    expect(hotPageAddToLibrary("6003") && /already in your library/.test(hotPage.status.text), "adding it again says it is there");
    host.page = "hot";
    say("page snapshot: " + (host.snapshot("page_hot.png") || "none"));
    var libraryMenu = games.onmenu;
    libraryMenu("remove", "6003");
    expect(games.indexOf("6003") < 0, "the Library page's Remove takes it out again");
    return { until: function () { return distinctAds() >= 2 && adsTips.adsShown >= 2; }, timeoutMs: 40000,
             what: "two advertisement pictures were shown in rotation in the window's picture area (ShowNextMainAd)" };
  },
  function () {
    var png = true;
    for (var i = 0; i < extras.ads.length; i++) if (!/\.png$/i.test(extras.ads[i])) png = false;
    expect(png, "every advertisement shown is a PNG picture (the JPEG one converted): " + extras.ads.slice(0, 2).join(", "));
    expect(extras.adsNone == 0, "no rotation found nothing to show");
    // The box names the pictures it keeps itself, so the expired one is told by count: of the
    // task's three advertisements only the two live ones are ever shown.
    expect(distinctAds() == 2, "the expired advertisement is never shown (" + distinctAds() + " pictures in rotation)");
    expect(adsTips.adShown == extras.ads[extras.ads.length - 1] && adsTips.picture.pictureWidth == 240 &&
           adsTips.picture.error == "",
           "the picture area shows the current advertisement (" + adsTips.picture.pictureWidth + "x" +
           adsTips.picture.pictureHeight + ")");
    say("advertisements: container " + show(invoke(core, "LumoraCore", "GETFLASHCONTAINERFILEPATH").result));
    invoke(core, "LumoraCore", "REPORTMAINADSTAT", "main", 1);
    return { until: function () { return extras.tips.length > 0; }, timeoutMs: 60000,
             what: "a tip arrived (Tips)" };
  },
  function () {
    expect(extras.tips.length == 1 && /^http:\/\/.*\/tips\/tip\.html$/.test(extras.tips[0]),
           "one tip with its page: " + extras.tips.join(", "));
    return { until: function () { return adsTips.tip !== null && !adsTips.tip.reading; }, timeoutMs: 15000,
             what: "the tip area read the tip's page" };
  },
  function () {
    expect(adsTips.tipText.visible && /drag a game out of the window/.test(adsTips.tipText.plainText),
           "the window shows the tip with its text: " + adsTips.tipText.plainText);
    tipsClose();
    expect(!adsTips.tipText.visible && !adsTips.tipClose.visible, "Close tip hides the tip area");
  },
  function () {
    // The store folder move, through the Settings page: first into itself (refused by the
    // core, with its reason on the page), then to a new folder with its progress shown.
    extras.storeBefore = String(invoke(core, "LumoraCore", "GETCONFIG", "StorePath", "").result);
    invoke(core, "LumoraCore", "SETCONFIG", "StorePath", DEMO_MOVE_FROM);
    host.page = "settings";
    openSettingsPage();
    expect(storePathEdit.text == DEMO_MOVE_FROM, "the Settings page shows the store folder (" + storePathEdit.text + ")");
    storePathEdit.text = DEMO_MOVE_FROM + "\\inside";
    expect(moveStoreFolder(), "Move asks the core to move the store into itself");
    return { until: function () { return storeMove.done; }, timeoutMs: 10000,
             what: "moving the store into itself ended" };
  },
  function () {
    expect(storeMove.state == -1 && /refused: .+/.test(storeStatus.text),
           "it was refused (state " + storeMove.state + ") and the page says why: " + storeStatus.text);
    storePathEdit.text = DEMO_MOVE_TO;
    expect(moveStoreFolder(), "Move starts moving the store folder");
    return { until: function () { recordMoveState(); return storeMove.done; }, timeoutMs: 60000,
             what: "the store folder move ended" };
  },
  function () {
    say("store move: states " + extras.states.join(" -> "));
    expect(storeMove.state == 3 && storeMove.copyprogress == 1000 && storeProgress.value == 100,
           "the move ended with everything copied (state 3, 1000/1000, a full bar)");
    expect(configValue("StorePath", "") == DEMO_MOVE_TO && /^Moved/.test(storeStatus.text),
           "the store folder setting is the new folder and the page says so: " + storeStatus.text);
    invoke(core, "LumoraCore", "SETCONFIG", "StorePath", extras.storeBefore);
  },
  function () {
    // A hot game dragged out of the Hot games page: over the window it is the box's own item;
    // dropped on the (simulated) desktop folder it leaves a shortcut that starts the box with
    // the game.
    expect(hotPageDragGame("2006") == 0 && /Dragged Block Drop/.test(hotPage.status.text), "the game item drag ran (ONDRAGGAMEITEM)");
    expect(extras.dragOver && extras.dragOver.gameid == "2006" && extras.dragOver.isself == -1,
           "the dragged item was the box's own over the window (OnDragOver)");
    var target = String(invoke(core, "LumoraCore", "GETREALFILE", DEMO_DROP + "\\Block Drop.lnk").result);
    expect(/Qorvin\.exe$/i.test(target), "the dropped shortcut starts the game box (" + target + ")");
  }
], { needsContentServer: true });
