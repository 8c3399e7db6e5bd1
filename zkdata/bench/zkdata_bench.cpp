// Throughput of the BEN and BIN codecs on (a) a typical inter-process message, a map of 100
// keys mixing short texts and integers, and (b) a list of such maps of about 1 MB, each next to
// memcpy of the same bytes in the same run; the CppEncode/CppDecode path of zkdata.dll for (a);
// and the memory one scalar node costs. Then the text formats: element-dialect XML decode of a
// game library of about 1 MB next to expat alone parsing the same bytes with empty handlers, and
// JSON decode of a hot list of about 1 MB. Last, map-key flooding: a map of 16384 keys that all
// share one unkeyed FNV-1a hash decoded as JSON, BEN and element XML, next to random keys of the
// same length (goal: within 3x). Prints one line per figure.
#include <windows.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/flood_keys.h"
#include "zk_codec.h"
#include "zkdata_ref.h"

namespace {

namespace enc = zk::encoding;
using enc::clone_node;
using enc::decode;
using enc::encode;
using enc::new_node;
using enc::zk_data;
using enc::zk_handle;
using Clock = std::chrono::steady_clock;

volatile size_t g_sink = 0;

// Runs op until at least 0.4 s have passed; returns MB/s for bytes per run.
template <class Op>
double Throughput(size_t bytes, Op op) {
  op();  // warm up
  size_t runs = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 16; ++i) op();
    runs += 16;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.4);
  return static_cast<double>(bytes) * static_cast<double>(runs) / seconds / 1e6;
}

double MemcpyThroughput(const std::string& bytes) {
  std::vector<char> dst(bytes.size());
  return Throughput(bytes.size(), [&] {
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    g_sink = g_sink + static_cast<size_t>(dst[dst.size() / 2]);
  });
}

zk_handle Message() {
  zk_handle m = new_node();
  m->convert(enc::ZKDATA_MAP);
  char key[16], text[32];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(key, sizeof(key), "Key%02d", i);
    zk_handle v = new_node();
    if (i % 2) {
      std::snprintf(text, sizeof(text), "value-%d-text", i * 37);
      v->set_str(text, enc::ZKDATA_TEXT);
    } else {
      v->set_int(100003 * i, enc::ZKDATA_SI32);
    }
    m->map().append(key, v);
  }
  return m;
}

void Report(const char* what, size_t bytes, double mbps, double memcpy_mbps) {
  std::printf("%-34s %9zu bytes  %9.1f MB/s   (memcpy %9.1f MB/s)\n", what, bytes, mbps, memcpy_mbps);
}

void BenchFormat(const char* name, uint8_t format, const zk_data& tree, const char* label) {
  zk_data& root = const_cast<zk_data&>(tree);
  root.set_format(format);
  std::string bytes;
  if (encode(root, bytes) != 0) {
    std::printf("%s %s: encode failed\n", name, label);
    return;
  }
  const double copy = MemcpyThroughput(bytes);
  std::string out;
  out.reserve(bytes.size());
  const double enc = Throughput(bytes.size(), [&] {
    g_sink = g_sink + encode(root, out) + out.size();
  });
  // BIN decodes into a template of the same shape; BEN into an empty node.
  zk_handle target = format == enc::ZKDATA_FORMAT_BIN ? clone_node(root) : new_node();
  target->set_format(format);
  size_t used = 0;
  const double dec = Throughput(bytes.size(), [&] {
    g_sink = g_sink + decode(*target, bytes.data(), bytes.size(), &used) + used;
  });
  char what[64];
  std::snprintf(what, sizeof(what), "%s encode %s", name, label);
  Report(what, bytes.size(), enc, copy);
  std::snprintf(what, sizeof(what), "%s decode %s", name, label);
  Report(what, bytes.size(), dec, copy);
}

// Seconds per run of op, as the median of several batches.
template <class Op>
double SecondsPerRun(Op op) {
  op();
  std::vector<double> batches;
  for (int b = 0; b < 5; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) op();
    batches.push_back(std::chrono::duration<double>(Clock::now() - start).count() / 4);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BenchTextFormats() {
  // A game library as the core stores it, about 1 MB.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Games desc=\"gamelist\">";
  for (int i = 0; xml.size() < (1u << 20); ++i) {
    char game[512];
    std::snprintf(game, sizeof(game),
                  "\r\n\t<Game>\r\n\t\t<id>%d</id>\r\n\t\t<name>Game number %d</name>\r\n\t\t<icon>http://127.0.0.1/"
                  "icon/%d.png</icon>\r\n\t\t<hallid>1000002</hallid>\r\n\t\t<order>%d</order>\r\n\t</Game>",
                  100000 + i, i, i, i);
    xml += game;
  }
  xml += "\r\n</Games>";
  zk_handle root = new_node();
  size_t used = 0;
  bool ok = true;
  const double ours = SecondsPerRun([&] {
    root->set_format(enc::ZKDATA_FORMAT_XML);
    root->set_flags(enc::ZKDATA_XML_ELEMENTS);
    ok = ok && decode(*root, xml.data(), xml.size(), &used) == 0;
  });
  const double expat = SecondsPerRun([&] {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, NoStart, NoEnd);
    XML_SetCharacterDataHandler(p, NoText);
    ok = ok && XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
  });
  if (!ok) {
    std::printf("XML element decode: failed\n");
  } else {
    std::printf("%-34s %9zu bytes  %9.2f ms   (expat alone %7.2f ms, ratio %.2f; goal <= 2.5)\n",
                "XML element decode, game library", xml.size(), ours * 1e3, expat * 1e3, ours / expat);
  }

  // A hot list of about 1 MB.
  std::string json = "{\"ret\":0,\"games\":[";
  for (int i = 0; json.size() < (1u << 20); ++i) {
    char game[256];
    std::snprintf(game, sizeof(game),
                  "%s{\"gameid\":\"%d\",\"name\":\"Hot game %d\",\"icon\":\"http://127.0.0.1/icon/%d.png\","
                  "\"hallid\":1000002,\"new\":%s}",
                  i ? "," : "", 200000 + i, i, i, i % 2 ? "true" : "false");
    json += game;
  }
  json += "]}";
  zk_handle hot = new_node();
  hot->set_format(enc::ZKDATA_FORMAT_JSON);
  const double copy = MemcpyThroughput(json);
  const double dec = Throughput(json.size(), [&] {
    g_sink = g_sink + decode(*hot, json.data(), json.size(), &used) + used;
  });
  Report("JSON decode, hot list (goal 100)", json.size(), dec, copy);
}

// One map of these keys (values are their positions) as a JSON, BEN or element-XML document.
std::string MapDocument(const std::vector<std::string>& keys, uint8_t format) {
  std::string doc = format == enc::ZKDATA_FORMAT_JSON ? "{" : format == enc::ZKDATA_FORMAT_BEN ? "d" : "<r>";
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string n = std::to_string(i);
    if (format == enc::ZKDATA_FORMAT_JSON)
      doc += (i ? ",\"" : "\"") + keys[i] + "\":" + n;
    else if (format == enc::ZKDATA_FORMAT_BEN)
      doc += std::to_string(keys[i].size()) + ":" + keys[i] + "i" + n + "e";
    else
      doc += "<" + keys[i] + ">" + n + "</" + keys[i] + ">";
  }
  return doc + (format == enc::ZKDATA_FORMAT_JSON ? "}" : format == enc::ZKDATA_FORMAT_BEN ? "e" : "</r>");
}

void BenchKeyFlooding() {
  const std::vector<std::string> colliding = zk_test::FnvCollidingKeys(14);  // 16384 keys
  const std::vector<std::string> random = zk_test::RandomKeys(colliding.size(), colliding.front().size());
  const struct {
    const char* name;
    uint8_t format;
    uint32_t flags;
  } rows[] = {{"JSON", enc::ZKDATA_FORMAT_JSON, 0},
              {"BEN", enc::ZKDATA_FORMAT_BEN, 0},
              {"XML elements", enc::ZKDATA_FORMAT_XML, enc::ZKDATA_XML_ELEMENTS}};
  for (const auto& row : rows) {
    const std::string bad = MapDocument(colliding, row.format), good = MapDocument(random, row.format);
    bool ok = true;
    auto time_of = [&](const std::string& doc) {
      return SecondsPerRun([&] {
        zk_data root;
        root.set_format(row.format);
        root.set_flags(row.flags);
        size_t used = 0;
        ok = ok && decode(root, doc.data(), doc.size(), &used) == 0;
      });
    };
    const double t_bad = time_of(bad), t_good = time_of(good);
    if (!ok) {
      std::printf("%s decode of 16384 keys: failed\n", row.name);
      continue;
    }
    std::printf("%-34s %9zu bytes  %9.2f ms   (random keys %7.2f ms, ratio %.2f; goal <= 3)\n",
                (std::string(row.name) + " decode, 16384 colliding keys").c_str(), bad.size(), t_bad * 1e3,
                t_good * 1e3, t_bad / t_good);
  }
}

}  // namespace

int main() {
  zk_handle msg = Message();
  msg->set_format(enc::ZKDATA_FORMAT_BEN);
  std::string one;
  if (encode(*msg, one) != 0) return 1;
  // (b): enough messages for about 1 MB of BEN.
  zk_handle list = new_node();
  list->convert(enc::ZKDATA_LIST);
  const size_t count = (1u << 20) / one.size() + 1;
  for (size_t i = 0; i < count; ++i) list->list().items.push_back(clone_node(*msg));
  list->list().item_type = clone_node(*msg);

  std::printf("zkdata codec throughput (%s build)\n", sizeof(void*) == 4 ? "32-bit" : "64-bit");
  BenchFormat("BEN", enc::ZKDATA_FORMAT_BEN, *msg, "(a) 100-key message");
  BenchFormat("BEN", enc::ZKDATA_FORMAT_BEN, *list, "(b) list of messages");
  BenchFormat("BIN", enc::ZKDATA_FORMAT_BIN, *msg, "(a) 100-key message");
  BenchFormat("BIN", enc::ZKDATA_FORMAT_BIN, *list, "(b) list of messages");

  // The same message through zkdata.dll's own entry points, as a component uses them.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"zkdata.dll";
    qorvin::ZkDataModule module;
    qorvin::ZkDataRef src, dst;
    if (SUCCEEDED(module.Load(dll.c_str())) && (src = qorvin::ZkDataRef::Create(module)) &&
        (dst = qorvin::ZkDataRef::Create(module))) {
      src.SetFormat(enc::ZKDATA_FORMAT_BEN);
      dst.SetFormat(enc::ZKDATA_FORMAT_BEN);
      if (src.Decode(one.data(), one.size()) == 0) {
        std::vector<BYTE> buffer(one.size());
        const double copy = MemcpyThroughput(one);
        const double enc = Throughput(one.size(), [&] {
          ULONG size = static_cast<ULONG>(buffer.size());
          src.get()->CppEncode(buffer.data(), &size);
          g_sink = g_sink + size;
        });
        const double dec = Throughput(one.size(), [&] {
          ULONG size = static_cast<ULONG>(one.size());
          dst.get()->CppDecode(reinterpret_cast<BYTE*>(&one[0]), &size);
          g_sink = g_sink + size;
        });
        Report("BEN CppEncode (a) via zkdata.dll", one.size(), enc, copy);
        Report("BEN CppDecode (a) via zkdata.dll", one.size(), dec, copy);
      }
    } else {
      std::printf("zkdata.dll not loaded from the program's folder\n");
    }
  }
  CoUninitialize();

  BenchTextFormats();
  BenchKeyFlooding();

  std::printf("scalar node: %zu bytes in its allocation (node %zu + counter), plus a %zu-byte handle "
              "in its parent\n",
              zk_handle::allocation_size(), sizeof(zk_data), sizeof(zk_handle));
  return 0;
}
