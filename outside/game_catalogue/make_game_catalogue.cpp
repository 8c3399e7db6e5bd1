// Writes the demo catalogue of games into the content server's tree: for each game of the PC
// (1000001), flash (1000002) and emulator (1000006) halls its information script, filed under
// the game's content path as the game box asks for it ("/pcgame/js/<path>.js" and so on), in
// GBK with an unquoted decimal score as the maker's servers write them, and its 48 x 48 icon at
// the picture server's path (PNG for some games, JPEG for the others), drawn here. Also writes
// for each flash game its flash file ("/flashgame/swf/<id>.swf") and its related games
// ("/flashgame/relate/<id>.js"), and
// "catalogue/games.txt", one line per game ("hall id<TAB>game id<TAB>name" in UTF-8), which the
// demo reads.
//
//   make_game_catalogue.exe <tree folder>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game_path.h"
#include "image.h"
#include "text_convert.h"
#include "whole_file.h"

using namespace qorvin;

namespace {

struct Game {
  LONG hall;
  int id;
  const wchar_t* name;
};

// A few dozen games; 1234 and 1205 show the emulator icon folders "34" and "05".
const Game kGames[] = {
    {1000001, 1001, L"星际远征"},   {1000001, 1002, L"Castle Builder"}, {1000001, 1003, L"赛车传奇"},
    {1000001, 1004, L"Deep Sea"},   {1000001, 1005, L"武林群侠"},       {1000001, 1006, L"Sky Harbor"},
    {1000001, 1007, L"三国风云"},   {1000001, 1008, L"Frost Line"},     {1000001, 1009, L"仙剑奇缘"},
    {1000001, 1010, L"Iron Valley"}, {1000001, 1011, L"龙之谷"},        {1000001, 1012, L"Pixel Farm"},
    {1000002, 2001, L"泡泡龙"},     {1000002, 2002, L"Snake Run"},      {1000002, 2003, L"连连看"},
    {1000002, 2004, L"Tower Stack"}, {1000002, 2005, L"祖玛"},          {1000002, 2006, L"Block Drop"},
    {1000002, 2007, L"黄金矿工"},   {1000002, 2008, L"Cannon Ball"},    {1000002, 2009, L"植物花园"},
    {1000002, 2010, L"Jelly Jump"}, {1000002, 2011, L"找茬"},           {1000002, 2012, L"Maze Mouse"},
    {1000006, 1234, L"魂斗罗"},     {1000006, 1205, L"超级玛丽"},       {1000006, 6001, L"Star Fighter"},
    {1000006, 6002, L"坦克大战"},   {1000006, 6003, L"Ninja Path"},     {1000006, 6004, L"冒险岛"},
    {1000006, 6005, L"Road Blaster"}, {1000006, 6006, L"双截龙"},
};

bool Write(const std::wstring& tree, const std::wstring& relative, const std::string& bytes) {
  std::wstring path = tree + L"\\" + relative;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  for (size_t at = path.find(L'\\', tree.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  if (WriteWholeFileAtomically(path.c_str(), bytes.data(), bytes.size())) {
    std::fwprintf(stderr, L"make_game_catalogue: cannot write %ls\n", path.c_str());
    return false;
  }
  return true;
}

// A 48 x 48 icon: a rounded tile in the game's own colour with a light disc, smooth edges.
Image DrawIcon(int id) {
  Image icon;
  icon.width = icon.height = 48;
  const double hue = (id * 47 % 360) / 60.0;
  const double x = 1 - std::fabs(std::fmod(hue, 2.0) - 1);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(hue)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  for (int py = 0; py < 48; ++py) {
    for (int px = 0; px < 48; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      const double qx = std::fabs(cx - 24) - 16, qy = std::fabs(cy - 24) - 16;
      const double box = std::hypot(std::fmax(qx, 0.0), std::fmax(qy, 0.0)) + std::fmin(std::fmax(qx, qy), 0.0) - 7;
      const double alpha = std::fmin(1.0, std::fmax(0.0, 0.5 - box));
      const double disc = std::fmin(1.0, std::fmax(0.0, 10.5 - std::hypot(cx - 24, cy - 22)));
      const double shade = 0.55 + 0.45 * (1 - cy / 48);
      auto channel = [&](double c) {
        const double v = (c * 0.8 + 0.2) * shade * (1 - disc * 0.7) + disc * 0.7;
        return static_cast<uint32_t>(std::lround(255 * std::fmin(1.0, v)));
      };
      icon.pixels.push_back((static_cast<uint32_t>(std::lround(alpha * 255)) << 24) | (channel(r) << 16) |
                            (channel(g) << 8) | channel(b));
    }
  }
  return icon;
}

// The demo's flash file for a game: the small movie format the flash view of the UI engine
// stand-in plays (a ball in the game's colour, its speed and a tone per game).
std::string FlashMovie(int id) {
  static const char* const kColours[] = {"E05A3A", "3A8FE0", "48C06A", "D6B23A", "A05AD6", "3AC0C0"};
  return "QFLASH 1\r\ntitle=Demo flash game " + std::to_string(id) + "\r\ncolor=" + kColours[id % 6] +
         "\r\nspeed=" + std::to_string(120 + id % 5 * 30) + "\r\ntone=" + std::to_string(440 + id % 4 * 110) + "\r\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: make_game_catalogue.exe <tree folder>\n");
    return 2;
  }
  const std::wstring tree = argv[1];
  std::string list;
  int n = 0;
  for (const Game& game : kGames) {
    const std::wstring id = std::to_wstring(game.id);
    const std::wstring path = MakeGamePath(id);
    if (path.size() < 6) return 1;
    const wchar_t* folder = game.hall == 1000001 ? L"pcgame" : game.hall == 1000002 ? L"flashgame" : L"emgame";
    // As the servers write it: GBK text, a script around the object, the score unquoted.
    char score[16];
    std::snprintf(score, sizeof score, "%d.%d", 6 + game.id % 4, game.id % 10);
    // Flash games' scripts are read by the flash game window too, which takes a script that
    // begins with "var gameArr" as the game's information; the game box reads the object alike.
    const std::string variable = game.hall == 1000002 ? "var gameArr" : "var gameinfo";
    const std::string flashFile = game.hall == 1000002 ? ",\"swf\":\"/flashgame/swf/" + ToCodePage(CP_ACP, id) + ".swf\"" : "";
    const std::string script = variable + " = {\"gameid\":\"" + ToCodePage(CP_ACP, id) + "\",\"name\":\"" +
                               ToCodePage(936, game.name) + "\",\"score\":" + score +
                               ",\"version\":\"1.0.2\",\"size\":" + std::to_string(1000 + game.id) + flashFile +
                               ",\"tags\":[\"demo\"],\"intro\":\"" + ToCodePage(936, L"演示游戏目录") + "\"};\r\n";
    if (!Write(tree, std::wstring(folder) + L"/js/" + path + L".js", script)) return 1;
    if (game.hall == 1000002 && !Write(tree, L"flashgame/swf/" + id + L".swf", FlashMovie(game.id))) return 1;
    if (game.hall == 1000002) {
      // Related games: the next three flash games of the catalogue.
      std::string related = "var recommendArr = [";
      for (int k = 1; k <= 3; ++k) {
        const int other = 2001 + (game.id - 2001 + k) % 12;
        related += std::string(k > 1 ? "," : "") + "{\"gameid\":\"" + std::to_string(other) + "\"}";
      }
      if (!Write(tree, L"flashgame/relate/" + id + L".js", related + "];\r\n")) return 1;
    }

    // Icons at the picture servers' paths; odd ids get a PNG, even ones a JPEG.
    const Image icon = DrawIcon(game.id);
    std::string bytes;
    const bool png = game.id % 2 == 1;
    if ((png ? EncodePng(icon, &bytes) : EncodeJpeg(icon, 90, &bytes)) != ImageError::kOk) return 1;
    std::wstring url;
    if (game.hall == 1000006) {
      const int d = game.id % 100;
      url = L"icons/" + std::wstring(d < 10 ? L"0" : L"") + std::to_wstring(d) + L"/" + id +
            (png ? L"_1.png_48-48.png" : L"_1.jpg_48-48.jpg");
    } else {
      url = std::wstring(game.hall == 1000001 ? L"001/" : L"002/") + path.substr(0, 6) + L"01_" + id +
            (png ? L".png_48-48.png" : L".jpg_48-48.jpg");
    }
    if (!Write(tree, url, bytes)) return 1;
    list += std::to_string(game.hall) + "\t" + std::to_string(game.id) + "\t" + ToCodePage(CP_UTF8, game.name) + "\n";
    ++n;
  }
  if (!Write(tree, L"catalogue/games.txt", list)) return 1;
  std::printf("make_game_catalogue: %d games\n", n);
  return 0;
}
