// The setup window NimbraSetup.exe shows from an install bundle: it installs the game box into
// the folder the user chooses, from the download server of the install's deployment settings.
// The server's listing ("setup/listing.ini") names the package, its size, its SHA-256 and the
// files the installed tree must hold; the package is downloaded, checked against that checksum
// (a mismatch deletes it; the progress bar follows the bytes as they arrive), unpacked with every
// entry confined to the chosen folder, and the tree is checked. Then the installed tree is made
// usable: it gets the deployment settings this bundle runs with (the same servers), its COM
// servers register themselves (for this user when the machine's classes are not writable, as
// the setup runs as the invoker), and the user's Start menu gets a shortcut to Qorvin.exe. Only
// then does the window say "done". No entry goes into the system's list of installed programs:
// the uninstaller removes files only, so such an entry would outlive it. Every failure is said on
// the window, and the window stays usable for another try. A second NimbraSetup.exe brings this window forward (message
// 1026). With QORVIN_DEMO_SCRIPTED=1 the walk presses Install as a person would, with wrong
// folders first, and, when QORVIN_DEMO_SETUP_DIR names a folder, installs there.

var SETUP_TITLE = "{ED688B19-48E5-42f4-8EDD-91E954D590E0}";
var ACTIVATE = 1026;  // WM_USER + 2
var DEFAULT_FOLDER = "%LOCALAPPDATA%\\Programs\\Qorvin";  // per user: the setup runs as the invoker
// The COM servers of the tree, registered when the package holds them (Program\<name>).
var SERVERS = ["Lumora.dll", "Deskara.dll", "Swiftel.dll", "tabrix.dll", "Pipero.dll"];
var SHORTCUT_NAME = "Qorvin game box";

var folderEdit = host.control("folder");
var installButton = host.control("install");
var progress = host.control("progress");
var statusLabel = host.control("status");
var installedLabel = host.control("installed");

var state = "idle";      // idle, working, done, failed
var installedPath = "";  // the folder of the last finished install
var received = [];       // the progress reports of the last package download: [bytes, total]
var registered = [];     // the servers the last install registered

function showStatus(text) {
  statusLabel.text = text;
  say("status: " + text);
}

function defaultFolder() {
  var folder = host.expand(DEFAULT_FOLDER);
  // Without the variable the text stays as it was: the profile's own local folder then.
  if (folder.indexOf("%") >= 0) folder = host.expand("%USERPROFILE%\\AppData\\Local\\Programs\\Qorvin");
  return folder;
}

function trim(text) { return String(text).replace(/^\s+|\s+$/g, ""); }

// "" when the folder can take the install, else what is wrong with it.
function folderProblem(folder) {
  if (/^[A-Za-z]:[\\\/]*$/.test(folder)) return "Choose a folder, not the drive " + folder.charAt(0).toUpperCase() + ": itself.";
  if (!/^[A-Za-z]:[\\\/]/.test(folder)) return "Choose a full folder path such as C:\\Games\\Qorvin.";
  if (/[*?"<>|]|:.*:/.test(folder)) return "The folder name holds characters Windows does not allow: " + folder;
  return "";
}

function fail(text) {
  state = "failed";
  progress.value = 0;
  installButton.enabled = true;
  folderEdit.enabled = true;
  showStatus(text);
}

// The listing: "key=value" lines of its [Package] section.
function parseListing(text) {
  var values = {};
  var lines = String(text).split(/\r?\n/);
  for (var i = 0; i < lines.length; i++) {
    var match = /^\s*([A-Za-z0-9]+)\s*=\s*(.*?)\s*$/.exec(lines[i]);
    if (match) values[match[1]] = match[2];
  }
  if (!/^[A-Za-z0-9_.-]+\.zip$/.test(values.File || "") || !/^[0-9a-fA-F]{64}$/.test(values.Sha256 || "")) return null;
  values.files = values.Files ? values.Files.split("|") : [];
  return values;
}

// The Install button.
function install() {
  if (state == "working") return false;
  var folder = trim(folderEdit.text);
  var problem = folderProblem(folder);
  folder = folder.replace(/[\\\/]+$/, "").replace(/\//g, "\\");
  if (problem) {
    fail(problem);
    return false;
  }
  var server = host.deploySetting("DownloadServer");
  var base = "http://" + server + "/setup/";
  state = "working";
  installButton.enabled = false;
  folderEdit.enabled = false;
  installedLabel.text = "";
  progress.value = 5;
  showStatus("Asking the game server (" + server + ") what to install...");
  var started = host.download(base + "listing.ini", "", "", function (ok, text) {
    if (!ok && /signature/.test(text)) { fail("The game server's package listing was refused: " + text + "."); return; }
    if (!ok) { fail("The game server " + server + " cannot be reached: " + text + "."); return; }
    var listing = parseListing(text);
    if (!listing) { fail("The game server's answer is not a package listing."); return; }
    downloadPackage(base, listing, folder);
  });
  if (!started) fail("The download cannot be started from " + server + ".");
  return started;
}

function megabytes(bytes) { return (bytes / 1048576).toFixed(1) + " MB"; }

// The download's share of the bar: 15 to 70 percent, by the bytes that arrived.
function showDownloaded(bytes, total) {
  received.push([bytes, total]);
  if (total > 0) {
    progress.value = 15 + Math.floor(55 * Math.min(bytes, total) / total);
    statusLabel.text = "Downloading the game box... " + megabytes(bytes) + " of " + megabytes(total);
  } else {
    statusLabel.text = "Downloading the game box... " + megabytes(bytes);
  }
}

function downloadPackage(base, listing, folder) {
  // Stored under a name of the setup's own, not the one the server's listing gives.
  var file = host.expand("%TEMP%") + "\\NimbraSetup-package.zip";
  received = [];
  progress.value = 15;
  showStatus("Downloading the game box" + (listing.Size ? " (" + megabytes(Number(listing.Size)) + ")" : "") + "...");
  var started = host.download(base + listing.File, file, listing.Sha256, function (ok, text) {
    if (!ok) { fail("The game box could not be downloaded: " + text + "."); return; }
    progress.value = 70;
    showStatus("Installing into " + folder + "...");
    // Unpacked from the message loop, so the window shows the step first.
    host.setTimeout(function () { unpack(file, listing, folder); }, 50);
  }, showDownloaded);
  if (!started) fail("The download of " + listing.File + " cannot be started.");
}

function unpack(file, listing, folder) {
  var problem = host.unzip(file, folder);
  host.removeDownload(file);
  if (problem) { fail("The game box could not be installed: " + problem + "."); return; }
  progress.value = 90;
  var missing = [];
  for (var i = 0; i < listing.files.length; i++) {
    if (!host.fileExists(folder + "\\" + listing.files[i])) missing.push(listing.files[i]);
  }
  if (missing.length) { fail("The installed folder lacks " + missing.join(", ") + "."); return; }
  showStatus("Setting up the game box in " + folder + "...");
  host.setTimeout(function () { setUp(listing, folder); }, 50);
}

function listed(listing, name) {
  for (var i = 0; i < listing.files.length; i++) {
    if (listing.files[i].toLowerCase() == name.toLowerCase()) return true;
  }
  return false;
}

// Makes the unpacked tree one that runs: the same servers as this bundle, its components
// registered, a Start-menu shortcut. Each helper answers "" or why not.
function setUp(listing, folder) {
  var problem = host.installDeploySettings();
  if (problem) { fail("The game box's server settings could not be installed: " + problem + "."); return; }
  progress.value = 93;
  registered = [];
  for (var i = 0; i < SERVERS.length; i++) {
    if (!listed(listing, "Program\\" + SERVERS[i])) continue;
    problem = host.registerServer(folder + "\\Program\\" + SERVERS[i]);
    if (problem) { fail("The game box's components could not be registered: " + problem + "."); return; }
    registered.push(SERVERS[i]);
  }
  progress.value = 97;
  problem = host.startMenuShortcut(folder + "\\Program\\Qorvin.exe", SHORTCUT_NAME);
  if (problem) { fail("The Start-menu shortcut could not be made: " + problem + "."); return; }
  state = "done";
  installedPath = folder;
  progress.value = 100;
  folderEdit.enabled = true;
  installButton.enabled = true;
  installButton.text = "Install again";
  showStatus("Done: the Qorvin game box is installed in " + folder + " (" + listing.files.length + " files, " +
             registered.length + " components registered).");
  installedLabel.text = "Start it from the Start menu: " + SHORTCUT_NAME;
}

installButton.onclick = function () { install(); };
host.control("close").onclick = function () { flushLog(); host.exit(0); };
// Closing the window ends the setup the same way, with the trace written out.
host.onClose = function () { flushLog(); host.exit(0); };
folderEdit.text = defaultFolder();

host.onMessage(ACTIVATE, function (wParam, lParam) {
  say("message " + ACTIVATE + ": another setup was started; coming forward");
  host.bringToFront();
});

say("setup skin " + host.skinPath + " in " + host.basePath);

// ---- the scripted walk ----------------------------------------------------------------------
function settled() { return state == "done" || state == "failed"; }

if (host.scripted) {
  var demoFolder = host.expand("%QORVIN_DEMO_SETUP_DIR%");
  if (demoFolder.indexOf("%") >= 0) demoFolder = "";
  walk([
    function () {
      expect(host.title == SETUP_TITLE, "the window carries the setup title");
      expect(host.basePath != "", "the setup knows its folder: " + host.basePath);
      expect(folderProblem(folderEdit.text) == "", "the folder box offers a usable folder: " + folderEdit.text);
    },
    function () {
      var wrong = [["Games\\Qorvin", "full folder path"], ["C:\\", "not the drive"], ["C:\\Games\\Q?rvin", "not allow"]];
      for (var i = 0; i < wrong.length; i++) {
        folderEdit.text = wrong[i][0];
        expect(!install() && statusLabel.text.indexOf(wrong[i][1]) >= 0 && installButton.enabled,
               "Install into \"" + wrong[i][0] + "\" is refused with a message and the window stays usable: " +
               statusLabel.text);
      }
    },
    function () {
      if (!demoFolder) { skipStep("the install: no install folder given (QORVIN_DEMO_SETUP_DIR)"); return undefined; }
      folderEdit.text = demoFolder;
      expect(install(), "Install starts with the listing of the game server");
      return { until: settled, timeoutMs: 180000, what: "the install has ended" };
    },
    function () {
      if (!demoFolder) return;
      expect(state == "done" && /^Done: /.test(statusLabel.text) && progress.value == 100,
             "the window says done with the installed path: " + statusLabel.text);
      expect(host.fileExists(demoFolder + "\\Program\\Qorvin.exe") && host.fileExists(demoFolder + "\\Skin\\Lumora.fsp"),
             "the installed tree holds the game box and its skin");
      var last = received[received.length - 1] || [];
      expect(received.length > 0 && last[1] > 0 && last[0] == last[1],
             "the download's progress went by bytes up to the announced size: " + received.length + " reports, last " +
             last.join(" of "));
      expect(registered.length == SERVERS.length, "the components registered themselves: " + registered.join(" "));
      expect(host.fileExists(demoFolder + "\\Program\\Deploy.ini"), "the installed tree has the bundle's server settings");
      var link = host.expand("%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\" + SHORTCUT_NAME + ".lnk");
      expect(host.fileExists(link), "the Start menu has the shortcut: " + link);
      var picture = host.snapshot("setup_done.png");
      say("window snapshot: " + (picture || "none (no snapshot folder given)"));
    }
  ], null);
}
