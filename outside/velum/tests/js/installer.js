// Engine test skin for the installer helpers: downloads from the test's HTTP server (a body
// handed to the script only with its valid signature, a stored file checked against its SHA-256, its progress by bytes),
// unpacking a zip into a folder, what a setup does to the unpacked tree (registering its COM
// servers, its deployment settings, a Start-menu shortcut), and what they refuse. The test
// names its server, scratch folder, checksum, package size and a DLL outside the tree in the
// environment. Prints "ok"/"not ok" lines; ends with 42 when every check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}
var base = host.expand("%VELUM_TEST_BASE%"), dir = host.expand("%VELUM_TEST_DIR%");
var packageSize = Number(host.expand("%VELUM_TEST_SIZE%")), outsideDll = host.expand("%VELUM_TEST_PROBE%");
var program = dir + "\\install\\Program\\";
var goodSha = host.expand("%VELUM_TEST_SHA%"), wrongSha = goodSha.replace(/^./, goodSha.charAt(0) == "0" ? "1" : "0");

// What is refused at once, without a call back.
function never() { check(false, "a refused download calls back"); }
check(host.download("ftp://127.0.0.1/x.zip", "", "", never) === false, "only http:// addresses are downloaded");
check(host.download(base + "/package.zip", "relative.zip", "", never) === false, "a file that is no full path is refused");
check(host.download(base + "/package.zip", dir + "\\x.zip", "abc", never) === false, "a checksum that is not 64 hex digits is refused");
check(host.unzip(dir + "\\none.zip", "C:\\") != "", "nothing is unpacked into a drive root");
check(host.deploySetting("DownloadServer") != "" && host.deploySetting("PartUrlKey") === null,
      "service hosts are given by name, keys are not");
check(host.removeDownload(dir + "\\user.txt") === false && host.fileExists(dir + "\\user.txt"),
      "a file no download stored is never removed");
check(/^refused: nothing has been unpacked/.test(host.registerServer(program + "VelumRegisterProbe.dll")) &&
      host.installDeploySettings() != "", "before anything is unpacked nothing is registered or written");

// What the setup does to the tree it has just unpacked, and what it refuses there.
function treeChecks() {
  var refused = [
    ["Program\\VelumRegisterProbe.dll", "full plain path"],
    [program + "..\\Program\\VelumRegisterProbe.dll", "full plain path"],
    [program + "a.txt", "not a .dll file"],
    [outsideDll, "outside the folder this setup unpacked"],
    [program + "stray.dll", "not a file of the installed package"]
  ];
  for (var i = 0; i < refused.length; i++) {
    var why = host.registerServer(refused[i][0]);
    check(why.indexOf("refused: ") == 0 && why.indexOf(refused[i][1]) >= 0, "no registration of " + refused[i][0] + ": " + why);
  }
  var unsigned = host.registerServer(program + "unsigned_probe.dll");
  check(/^refused: unsigned_probe\.dll is not trusted \(not signed\)/.test(unsigned),
        "a DLL no pinned publisher signed is never loaded: " + unsigned);
  var failed = host.registerServer(program + "failing_probe.dll");
  check(/^failing_probe\.dll did not register: .*0x/.test(failed), "a server that fails its registration says so: " + failed);
  check(host.registerServer(program + "VelumRegisterProbe.dll") == "", "a server of the unpacked tree registers itself");
  check(host.installDeploySettings() == "", "the deployment settings are handed to the tree");
  check(/not a plain shortcut name/.test(host.startMenuShortcut(program + "Game.exe", "..\\Evil")) &&
        /not a \.exe file/.test(host.startMenuShortcut(program + "a.txt", "Velum Test Game")),
        "a shortcut name with a path, or to a file that is no program, is refused");
  check(host.startMenuShortcut(program + "Game.exe", "Velum Test Game") == "", "the Start menu gets the shortcut");
}

// The steps run one after another, each from the previous one's call back.
var steps = [
  function (next) {
    host.download(base + "/listing.ini", "", "", function (ok, text) {
      check(ok && text == "File=package.zip\r\n", "a download without a file hands its body over, signed by the pinned key");
      next();
    });
  },
  function (next) {
    host.download(base + "/forged.ini", "", "", function (ok, text) {
      check(!ok && /signature is not valid/.test(text), "a document whose signature does not verify is not handed over: " + text);
      next();
    });
  },
  function (next) {
    var file = dir + "\\good.zip";
    var seen = [];
    host.download(base + "/package.zip", file, goodSha, function (ok, text) {
      check(ok && text == file && host.fileExists(file), "a file that matches its checksum is stored");
      var last = seen[seen.length - 1] || [];
      check(seen.length >= 1 && last[0] == packageSize && last[1] == packageSize,
            "progress reaches the whole size the server announced before the end: " + last.join(" of "));
      check(host.unzip(file, dir + "\\install") == "" && host.fileExists(dir + "\\install\\Program\\a.txt"),
            "the archive is unpacked into the folder");
      check(host.removeDownload(file) && !host.fileExists(file), "a stored download can be removed");
      treeChecks();
      next();
    }, function (bytes, total) {
      if (seen.length) check(bytes > seen[seen.length - 1][0], "progress only grows");
      seen.push([bytes, total]);
    });
  },
  function (next) {
    var file = dir + "\\wrong.zip";
    host.download(base + "/package.zip", file, wrongSha, function (ok, text) {
      check(!ok && /checksum/.test(text) && !host.fileExists(file), "a file that does not match is deleted: " + text);
      next();
    });
  },
  function (next) {
    var file = dir + "\\evil.zip";
    host.download(base + "/evil.zip", file, "", function (ok) {
      var refused = ok ? host.unzip(file, dir + "\\evil") : "";
      check(/outside/.test(refused) && !host.fileExists(dir + "\\escaped.txt"),
            "an archive naming a file outside the folder writes nothing: " + refused);
      check(/nothing has been unpacked/.test(host.registerServer(program + "VelumRegisterProbe.dll")),
            "after a refused archive the earlier tree is no longer one to register from");
      next();
    });
  },
  function (next) {
    host.download(base + "/missing", dir + "\\missing.zip", goodSha, function (ok, text) {
      check(!ok && !host.fileExists(dir + "\\missing.zip"), "an error page is no package: " + text);
      next();
    });
  }
];
var at = 0;
function runNext() {
  if (at < steps.length) steps[at++](function () { host.setTimeout(runNext, 0); });
  else host.exit(failures == 0 ? 42 : 1);
}
runNext();
