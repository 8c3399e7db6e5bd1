// The strip below every page of the main window: the main advertisement picture, which follows
// the core's rotation ("ShowNextMainAd") and opens the advertisement when clicked
// (ONMAINADCLICK), and the tip area, which shows a tip when "Tips" brings one the box has not
// shown before, with its text read from the tip's page, until the person closes it.

var adsTips = {
  picture: host.control("mainAd"),
  adStatus: host.control("adStatus"),
  tipText: host.control("tipText"),
  tipClose: host.control("tipClose"),
  adShown: "",      // the picture file shown, "" for none
  adsShown: 0,      // how many pictures the rotation has shown
  tip: null,        // { url, text } of the tip shown, null when the area is closed
  tipsShown: 0
};

// ShowNextMainAd: 0 and a picture file, or -1 when nothing can be shown.
function adsShowNext(code, file) {
  if (code == 0 && file) {
    if (adsTips.picture.load(file)) {
      adsTips.adShown = file;
      adsTips.adsShown++;
      adsTips.adStatus.text = "";
    } else {
      adsTips.adStatus.text = "The advertisement cannot be shown: " + adsTips.picture.error;
      say("  the advertisement " + file + " cannot be shown: " + adsTips.picture.error);
    }
  } else {
    adsTips.picture.clear();
    adsTips.adShown = "";
    adsTips.adStatus.text = "No advertisement to show right now.";
  }
}

// A click on the picture: the core opens the advertisement's page.
function adsClick() {
  if (!core || !adsTips.adShown) return -1;
  return invoke(core, "LumoraCore", "ONMAINADCLICK").hr;
}

// The text of the tip's page, read in the background: its HTML without tags, a little of it.
// Only pages on the web (http) are read; `done(text)` gets "" when the page cannot be read.
function tipsReadPage(url, done) {
  if (!/^https?:\/\//i.test(url)) return done("");
  try {
    var request = new ActiveXObject("Msxml2.XMLHTTP");
    request.open("GET", url, true);
    request.onreadystatechange = function () {
      if (request.readyState != 4) return;
      var text = "";
      try {
        if (request.status == 200) text = tipsPlainText(String(request.responseText).substring(0, 16384));
      } catch (e) {}
      done(text);
    };
    request.send();
  } catch (e) {
    done("");
  }
}

function tipsPlainText(html) {
  var body = /<body[^>]*>([\s\S]*?)(<\/body>|$)/i.exec(html);
  return (body ? body[1] : html).replace(/<(script|style)[\s\S]*?<\/\1>/gi, " ").replace(/<[^>]*>/g, " ")
      .replace(/&nbsp;/g, " ").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"").replace(/&amp;/g, "&")
      .replace(/\s+/g, " ").replace(/^ | $/g, "").substring(0, 400);
}

function tipsEscape(text) { return String(text).replace(/([\\\*\[\]\(\)#])/g, "\\$1"); }

function tipsShowText(tip) {
  adsTips.tipText.text = "**A tip from the game box**\n" + (tip.text ? tipsEscape(tip.text) : tip.reading ? "Reading the tip..." : "A new tip is ready.") +
      (/^https?:\/\//i.test(tip.url) ? "\n[Open the tip's page](" + tip.url + ")" : "");
}

// Tips: shows the tip in the tip area, then its page's text once read.
function tipsShow(event) {
  var tip = { url: String(event.url || ""), text: "", reading: true };
  adsTips.tip = tip;
  adsTips.tipsShown++;
  tipsShowText(tip);
  adsTips.tipText.visible = true;
  adsTips.tipClose.visible = true;
  tipsReadPage(tip.url, function (text) {
    tip.text = text;
    tip.reading = false;
    if (adsTips.tip === tip) tipsShowText(tip);
  });
}

function tipsClose() {
  adsTips.tip = null;
  adsTips.tipText.visible = false;
  adsTips.tipClose.visible = false;
}

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "ShowNextMainAd") adsShowNext(Number(param1), param2 ? String(param2) : "");
  else if (event == "Tips" && param1) tipsShow(param1);
}, ["ShowNextMainAd", "Tips"]);

adsTips.picture.onclick = function () { adsClick(); };
adsTips.tipClose.onclick = function () { tipsClose(); };
adsTips.tipText.onlink = function (target) {
  // The tip's page opens in the person's web browser.
  if (/^https?:\/\//i.test(String(target))) {
    try { new ActiveXObject("WScript.Shell").Run(String(target)); } catch (e) { say("  the tip's page cannot be opened: " + e.message); }
  }
};
tipsClose();
