// Hot games, advertisements, tips and the store folder move on the scripted walk, as the main
// window shows them: the hot games of two categories with their icons, the advertisement
// pictures rotating (the JPEG one shown as a PNG), one tip, and a store folder moved with its
// progress polled until it is done. scripts/demo.sh lays out the folder to move and brings the
// tip forward (its block "hot games, advertisements, tips and the store move").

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

addEventListener(function (source, event, param1, param2) {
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

function moveState() {
  var s = invoke(core, "LumoraCore", "GETCHANGEFOLDERSTATE").result;
  var text = s ? s.state + "/" + s.copyprogress : "none";
  if (extras.states.length == 0 || extras.states[extras.states.length - 1] != text) extras.states.push(text);
  return s;
}

addWalkSteps([
  function () {
    invoke(core, "LumoraCore", "STARTGETHOTGAME");
    return { until: function () { return extras.hot["2004"] !== undefined; }, timeoutMs: 20000,
             what: "the hot games of category 1 arrived (AddHotGame)" };
  },
  function () {
    expect(extras.hot["1002"] == "1000001" && extras.hot["2002"] == "1000002",
           "hot games carry the hall derived from their game type");
    invoke(core, "LumoraCore", "CHANGEHOTGAMECLS", 2);
    return { until: function () { return extras.hot["6003"] !== undefined && extras.hot["2006"] !== undefined; },
             timeoutMs: 20000, what: "the hot games of category 2 arrived after the switch" };
  },
  function () {
    expect(extras.hot["6001"] == "1000006", "an emulator hot game belongs to hall 1000006");
    return { until: function () { return extras.hotIcons["1002"] !== undefined && extras.hotIcons["6001"] !== undefined; },
             timeoutMs: 30000, what: "hot games of both categories have their icons (IconDownloadComplete)" };
  },
  function () {
    return { until: function () { return distinctAds() >= 2; }, timeoutMs: 40000,
             what: "two advertisement pictures were shown in rotation (ShowNextMainAd)" };
  },
  function () {
    var png = true;
    for (var i = 0; i < extras.ads.length; i++) if (!/\.png$/i.test(extras.ads[i])) png = false;
    expect(png, "every advertisement shown is a PNG picture (the JPEG one converted): " + extras.ads.slice(0, 2).join(", "));
    expect(extras.adsNone == 0, "no rotation found nothing to show");
    var expired = false;
    for (var j = 0; j < extras.ads.length; j++) if (/expired/.test(extras.ads[j])) expired = true;
    expect(!expired, "the expired advertisement is never shown");
    say("advertisements: container " + show(invoke(core, "LumoraCore", "GETFLASHCONTAINERFILEPATH").result));
    invoke(core, "LumoraCore", "REPORTMAINADSTAT", "main", 1);
    return { until: function () { return extras.tips.length > 0; }, timeoutMs: 60000,
             what: "a tip arrived (Tips)" };
  },
  function () {
    expect(extras.tips.length == 1 && /^http:\/\/.*\/tips\/tip\.html$/.test(extras.tips[0]),
           "one tip with its page: " + extras.tips.join(", "));
    extras.storeBefore = String(invoke(core, "LumoraCore", "GETCONFIG", "StorePath", "").result);
    invoke(core, "LumoraCore", "SETCONFIG", "StorePath", DEMO_MOVE_FROM);
    expect(invoke(core, "LumoraCore", "CHANGESTOREPATH", DEMO_MOVE_FROM, DEMO_MOVE_FROM + "\\inside").hr == 0,
           "CHANGESTOREPATH accepts the request to move the store into itself");
    return { until: function () { var s = moveState(); return s && s.state == -1; }, timeoutMs: 10000,
             what: "moving the store into itself is refused (state -1)" };
  },
  function () {
    expect(invoke(core, "LumoraCore", "CHANGESTOREPATH", DEMO_MOVE_FROM, DEMO_MOVE_TO).hr == 0,
           "CHANGESTOREPATH starts moving the store folder");
    return { until: function () { var s = moveState(); return s && (s.state == 3 || s.state < 0); }, timeoutMs: 60000,
             what: "the store folder moved (state 3)" };
  },
  function () {
    var s = moveState();
    say("store move: states " + extras.states.join(" -> "));
    expect(s.state == 3 && s.copyprogress == 1000, "the move ended with everything copied (state 3, 1000/1000)");
    invoke(core, "LumoraCore", "SETCONFIG", "StorePath", extras.storeBefore);
  },
  function () {
    // A hot game dragged out of the window: over the window it is the box's own item; dropped
    // on the (simulated) desktop folder it leaves a shortcut that starts the box with the game.
    var item = { _hallid: "1000002", _name: "Snake Run: Deluxe", _iconfile: extras.hotIcons["2002"] || "" };
    expect(invoke(core, "LumoraCore", "ONDRAGGAMEITEM", "2002", item).hr == 0, "ONDRAGGAMEITEM ran the drag");
    expect(extras.dragOver && extras.dragOver.gameid == "2002" && extras.dragOver.isself == -1,
           "the dragged item was the box's own over the window (OnDragOver)");
    var target = String(invoke(core, "LumoraCore", "GETREALFILE", DEMO_DROP + "\\Snake Run_ Deluxe.lnk").result);
    expect(/Qorvin\.exe$/i.test(target), "the dropped shortcut starts the game box (" + target + ")");
  }
], { needsContentServer: true });
