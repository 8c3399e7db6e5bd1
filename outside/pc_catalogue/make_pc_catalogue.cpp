// make_pc_catalogue: builds, at build time, what the stand-in publisher puts on the content
// server for the PC game hall, from the small catalogue file beside it. For a PC game: a game
// folder (the stand-in game program, some data, the registry files with their placeholders)
// packed behind the self-extracting installer stub and split into parts; for an emulator game:
// its ROM, and once per emulator kind the emulator package (a zip of the stand-in emulator).
// Every game gets its information document, filed under its MakeGamePath path, that names each
// part by its MD5. The part entries carry plain paths on the server; the content server turns
// them into full, enciphered URLs when it hands a document out, because only then is its own
// address known (outside/pc_catalogue/documents_handler.cpp).
//
//   make_pc_catalogue <catalogue.ini> <folder of the built programs> <content tree> <work folder>
//
// It writes "download/pc_catalogue.txt" below the tree last, listing what it wrote.
#include <windows.h>

#include <minizip/zip.h>
// After zip.h: it relies on zlib's macros.
#include <minizip/iowin32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game_path.h"
#include "part_checksum.h"
#include "sfx_archive.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace {

constexpr int kPcHall = 1000001;
constexpr int kEmulatorHall = 1000006;
constexpr wchar_t kEmulatorProgram[] = L"QorvinEmulator.exe";
constexpr wchar_t kGameProgram[] = L"QorvinDemoGame.exe";

std::string XmlText(const std::wstring& text) {
  std::string out;
  for (char c : qorvin::ToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring Ini(const std::wstring& file, const std::wstring& section, const wchar_t* key) {
  wchar_t value[1024] = {};
  GetPrivateProfileStringW(section.c_str(), key, L"", value, 1024, file.c_str());
  return value;
}

bool MakeFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3);; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW((at == std::wstring::npos ? folder : folder.substr(0, at)).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
  return GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  MakeFolders(path.substr(0, path.find_last_of(L'\\')));
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD wrote = 0;
  const bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  return ok;
}

bool ReadBytes(const std::wstring& path, std::string* bytes) {
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size = {};
  GetFileSizeEx(file.get(), &size);
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  const bool ok = size.QuadPart == 0 ||
                  (ReadFile(file.get(), &(*bytes)[0], static_cast<DWORD>(size.QuadPart), &got, nullptr) && got == size.QuadPart);
  return ok;
}

// Removes a folder the tool wrote before (its own work or output folder) with what it holds.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A zip holding `files` (name in the archive -> file on disk).
bool WriteZip(const std::wstring& path, const std::vector<std::pair<std::string, std::wstring>>& files) {
  MakeFolders(path.substr(0, path.find_last_of(L'\\')));
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  bool ok = true;
  for (const auto& file : files) {
    std::string bytes;
    ok = ok && ReadBytes(file.second, &bytes);
    zip_fileinfo info = {};
    ok = ok && zipOpenNewFileInZip64(zip, file.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && (bytes.empty() || zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK);
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Cuts a file to half its size.
// Changes one byte in the middle of the file, as a machine on the way could.
bool Tamper(const std::wstring& path) {
  std::string bytes;
  if (!ReadBytes(path, &bytes) || bytes.empty()) return false;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
  return WriteBytes(path, bytes);
}

bool Truncate(const std::wstring& path) {
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart > 1;
  size.QuadPart /= 2;
  ok = ok && SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
  return ok;
}

// Filler data that does not compress to nothing, so the installer's parts have real weight.
std::string Payload(size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>(seed >> 16);
  }
  return data;
}

struct Catalogue {
  std::wstring ini, bin, tree, work;
  std::vector<std::wstring> written;  // paths below the tree, '/' separated
  bool ok = true;

  // A game or emulator program the publisher ships: the signed copy in the programs' "signed"
  // folder where the build made one, else the program as built.
  std::wstring Program(const wchar_t* name) const {
    const std::wstring signedCopy = bin + L"\\signed\\" + name;
    return GetFileAttributesW(signedCopy.c_str()) != INVALID_FILE_ATTRIBUTES ? signedCopy : bin + L"\\" + name;
  }

  std::wstring TreePath(const std::wstring& relative) const {
    std::wstring path = tree + L"\\" + relative;
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return path;
  }
  void Fail(const wchar_t* what, const std::wstring& detail) {
    std::fwprintf(stderr, L"make_pc_catalogue: %ls: %ls\n", what, detail.c_str());
    ok = false;
  }
  void Wrote(const std::wstring& relative) { written.push_back(relative); }

  // "<list>/js/<MakeGamePath>.xml" below the tree.
  void WriteDocument(const std::wstring& id, int hall, const std::string& xml) {
    const std::wstring gamePath = qorvin::MakeGamePath(id);
    if (gamePath.empty()) return Fail(L"no game path for", id);
    const std::wstring relative = std::wstring(hall == kPcHall ? L"pcgame" : L"emgame") + L"/js/" + gamePath + L".xml";
    if (!WriteBytes(TreePath(relative), xml)) return Fail(L"cannot write", relative);
    Wrote(relative);
  }

  // One client entry: "<MD5-hex><fileUrl>/path</fileUrl>[<startupFile>..</startupFile>]</MD5-hex>".
  std::string ClientEntry(const std::wstring& relative, const std::wstring& startupFile) {
    const std::string md5 = qorvin::deskara::FileMd5Hex(TreePath(relative));
    if (md5.empty()) Fail(L"cannot read", relative);
    std::string entry = "<MD5-" + md5 + "><fileUrl>/" + XmlText(relative) + "</fileUrl>";
    if (!startupFile.empty()) entry += "<startupFile>" + XmlText(startupFile) + "</startupFile>";
    return entry + "</MD5-" + md5 + ">";
  }

  void PcGame(const std::wstring& id, const std::wstring& section) {
    const std::wstring name = Ini(ini, section, L"Name");
    const unsigned payloadKb = static_cast<unsigned>(_wtoi(Ini(ini, section, L"PayloadKB").c_str()));
    const unsigned pieceKb = static_cast<unsigned>(_wtoi(Ini(ini, section, L"PieceKB").c_str()));
    // The game folder as the installer lays it out in the store's "Games" folder.
    const std::wstring source = work + L"\\" + id;
    RemoveTree(source);
    const std::wstring game = source + L"\\" + name + L"\\" + name + L"\\";
    MakeFolders(game + L"GameReg");
    if (!CopyFileW(Program(kGameProgram).c_str(), (game + kGameProgram).c_str(), FALSE)) {
      return Fail(L"cannot copy the game program into", game);
    }
    const std::string key = "HKEY_CURRENT_USER\\Software\\QorvinDemoGames\\" + qorvin::ToCodePage(CP_ACP, name);
    WriteBytes(game + L"data\\level1.dat", Payload(payloadKb * 1024u, static_cast<unsigned>(_wtoi(id.c_str()))));
    WriteBytes(game + L"GameReg\\game.reg.reg", "REGEDIT4\r\n\r\n[" + key +
                                                    "]\r\n\"InstallPath\"=\"$HOME\"\r\n\"Drive\"=\"$C\"\r\n");
    WriteBytes(game + L"GameReg\\gameUninst.reg.reg", "REGEDIT4\r\n\r\n[-" + key + "]\r\n");

    const std::wstring folder = L"download/pcgame/" + id;
    RemoveTree(TreePath(folder));
    MakeFolders(TreePath(folder));
    std::vector<std::wstring> parts;
    const int packed = qorvin::outside::PackInstaller(bin + L"\\GameSetupStub.exe", source, TreePath(folder + L"/" + id + L"_0.exe"),
                                                      uint64_t{pieceKb} * 1024u, &parts);
    if (packed != 0 || parts.empty()) return Fail(L"cannot pack the installer of", id);
    // A broken game shows how the box handles a publisher's mistake: its last part cut short
    // (the installer fails, although the part matches its checksum), missing from the server
    // (its download fails), or a file to start that the installer does not lay out.
    const std::wstring broken = Ini(ini, section, L"Broken");
    if (broken == L"installer" && !Truncate(parts.back())) return Fail(L"cannot cut the last part of", id);
    std::string clients;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::wstring file = parts[i].substr(parts[i].find_last_of(L'\\') + 1);
      clients += ClientEntry(folder + L"/" + file, i > 0 ? L"" : broken == L"start" ? L"Missing.exe" : kGameProgram);
      if (broken == L"tampered" && i == 0 && !Tamper(parts[i])) return Fail(L"cannot change the installer of", id);
      if (broken == L"download" && i + 1 == parts.size()) DeleteFileW(parts[i].c_str());
      else Wrote(folder + L"/" + file);
    }
    WriteDocument(id, kPcHall, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<game" + qorvin::ToUtf8(id) + " name=\"" + XmlText(name) +
                                   "\"><clients>" + clients + "</clients></game" + qorvin::ToUtf8(id) + ">\r\n");
  }

  // The package of an emulator kind: "<kind>/QorvinEmulator.exe", unpacked into the store's
  // "Emu" folder. Returns its path below the tree.
  std::wstring EmulatorPackage(const std::wstring& kind) {
    const std::wstring relative = L"download/emu/" + kind + L".zip";
    for (const std::wstring& done : written) {
      if (done == relative) return relative;
    }
    if (!WriteZip(TreePath(relative), {{qorvin::ToUtf8(kind) + "/" + qorvin::ToUtf8(kEmulatorProgram), Program(kEmulatorProgram)}})) {
      Fail(L"cannot write the emulator package", relative);
      return std::wstring();
    }
    Wrote(relative);
    return relative;
  }

  void EmulatorGame(const std::wstring& id, const std::wstring& section) {
    const std::wstring name = Ini(ini, section, L"Name");
    const std::wstring kind = Ini(ini, section, L"Kind");
    const std::wstring rom = Ini(ini, section, L"Rom");
    const std::wstring package = EmulatorPackage(kind);
    if (package.empty()) return;
    const std::wstring romPath = L"download/emgame/" + id + L"/" + rom;
    if (!WriteBytes(TreePath(romPath), "Qorvin demo ROM: " + qorvin::ToUtf8(name) + "\r\n" + Payload(4096, 7))) {
      return Fail(L"cannot write", romPath);
    }
    Wrote(romPath);
    // The package carries no "downloadMd5": its emulator program is signed by the publisher,
    // which the box checks each time it starts the program.
    WriteDocument(id, kEmulatorHall,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<game" + qorvin::ToUtf8(id) + " name=\"" + XmlText(name) +
                      "\" runFlat=\"" + XmlText(kind) + "\" downloadUrl=\"/" + XmlText(package) + "\" pkgName=\"" + XmlText(rom) + "\" emuStartFile=\"" + XmlText(kEmulatorProgram) +
                      "\"><clients>" + ClientEntry(romPath, L"") + "</clients></game" + qorvin::ToUtf8(id) + ">\r\n");
  }
};

std::wstring FullPath(const wchar_t* path) {
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  std::wstring out = n > 0 && n < MAX_PATH ? full : path;
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fwprintf(stderr, L"usage: make_pc_catalogue <catalogue.ini> <programs folder> <content tree> <work folder>\n");
    return 1;
  }
  Catalogue catalogue;
  catalogue.ini = FullPath(argv[1]);
  catalogue.bin = FullPath(argv[2]);
  catalogue.tree = FullPath(argv[3]);
  catalogue.work = FullPath(argv[4]);
  MakeFolders(catalogue.work);
  std::wstring list = Ini(catalogue.ini, L"Games", L"List") + L",";
  for (size_t start = 0, comma; (comma = list.find(L',', start)) != std::wstring::npos; start = comma + 1) {
    const std::wstring id = list.substr(start, comma - start);
    if (id.empty()) continue;
    const int hall = _wtoi(Ini(catalogue.ini, id, L"Hall").c_str());
    if (hall == kPcHall) catalogue.PcGame(id, id);
    else if (hall == kEmulatorHall) catalogue.EmulatorGame(id, id);
    else catalogue.Fail(L"no such hall for", id);
  }
  if (!catalogue.ok) return 2;
  std::string listing;
  for (const std::wstring& path : catalogue.written) listing += qorvin::ToUtf8(path) + "\r\n";
  if (!WriteBytes(catalogue.TreePath(L"download/pc_catalogue.txt"), listing)) return 2;
  std::wprintf(L"make_pc_catalogue: %u files\n", static_cast<unsigned>(catalogue.written.size()));
  return 0;
}
