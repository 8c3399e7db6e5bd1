// Tabrix member access as skin scripts meet it: 100000 puts and gets by name and by index on a
// Tabrix, next to the same on a plain script object in the same run. One line per figure:
// "<figure>: <ns> ns/op  reference: <ns> ns/op  ratio: <x>". Run by scripts/bench.sh.
var N = 100000;

function time(fn) {
  var best = 1e30;
  for (var run = 0; run < 3; run++) {
    var start = new Date().getTime();
    fn();
    var ms = new Date().getTime() - start;
    if (ms < best) best = ms;
  }
  return best * 1e6 / N;  // ns per operation
}

function putByName(o) { return function () { for (var i = 0; i < N; i++) o["k" + (i % 100)] = i; }; }
function getByName(o) { return function () { var s = 0; for (var i = 0; i < N; i++) s += o["k" + (i % 100)]; return s; }; }
function putByIndex(o) { return function () { for (var i = 0; i < N; i++) o[i % 1000] = i; }; }
function getByIndex(o) { return function () { var s = 0; for (var i = 0; i < N; i++) s += o[i % 1000]; return s; }; }

function figure(name, make) {
  var tabrix = new ActiveXObject("Tabrix.Tabrix");
  var plain = {};
  // Fill both first so that gets read members that exist.
  putByName(tabrix)(); putByName(plain)();
  putByIndex(tabrix)(); putByIndex(plain)();
  var t = time(make(tabrix));
  var p = time(make(plain));
  var ratio = p > 0 ? t / p : 0;
  WScript.Echo(name + ": " + t.toFixed(0) + " ns/op  reference: " + p.toFixed(0) +
               " ns/op  ratio: " + ratio.toFixed(2));
}

figure("Tabrix put by name (plain object as reference)", putByName);
figure("Tabrix get by name (plain object as reference)", getByName);
figure("Tabrix put by index (plain object as reference)", putByIndex);
figure("Tabrix get by index (plain object as reference)", getByIndex);
