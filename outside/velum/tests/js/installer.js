// Engine test skin for the installer helpers: downloads from the test's HTTP server (a body
// handed to the script, a stored file checked against its SHA-256), unpacking a zip into a
// folder, and what they refuse. The test names its server, scratch folder and checksums in the
// environment. Prints "ok"/"not ok" lines; ends with 42 when every check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}
var base = host.expand("%VELUM_TEST_BASE%"), dir = host.expand("%VELUM_TEST_DIR%");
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

// The steps run one after another, each from the previous one's call back.
var steps = [
  function (next) {
    host.download(base + "/listing.ini", "", "", function (ok, text) {
      check(ok && text == "File=package.zip\r\n", "a download without a file hands its body over");
      next();
    });
  },
  function (next) {
    var file = dir + "\\good.zip";
    host.download(base + "/package.zip", file, goodSha, function (ok, text) {
      check(ok && text == file && host.fileExists(file), "a file that matches its checksum is stored");
      check(host.unzip(file, dir + "\\install") == "" && host.fileExists(dir + "\\install\\Program\\a.txt"),
            "the archive is unpacked into the folder");
      check(host.removeDownload(file) && !host.fileExists(file), "a stored download can be removed");
      next();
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
