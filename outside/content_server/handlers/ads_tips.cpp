// The advertisement service and the tips of the dynamic content service. "/bd/gamehall/show/
// adtask.xml" is the advertisement task: three main advertisements (one long expired, one
// picture a JPEG), the container and a large view, every URL on the host the client asked.
// "/ads/pic/<name>.png|.jpg" draws a banner picture on the fly. "/pc_lumora_tips.fcg" answers
// one tip whose id is new for every run of the server, so each demo run shows it once.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "content_handlers.h"
#include "image.h"

namespace {

using qorvin::testing::HttpRequest;
using qorvin::testing::HttpResponse;

// The Host header as the client sent it, port included, so every URL in the answers points back at
// the address the client used. Without the header it falls back to 127.0.0.1.
std::string Host(const HttpRequest& request) {
  auto it = request.headers.find("host");
  return it == request.headers.end() ? std::string("127.0.0.1") : it->second;
}

HttpResponse Xml(const std::string& body) { return qorvin::content::Text(200, body, "text/xml"); }

HttpResponse AdTask(const HttpRequest& request, const qorvin::content::Context&) {
  const std::string base = "http://" + Host(request);
  // Each item takes its click page from its index (item "1" gets "/ads/click/1.html") and its
  // picture from under "/ads/pic/". `extra` goes after the item's own info, and only item 1 passes
  // the large view.
  auto item = [&](const char* index, const char* deltime, const char* picture, const std::string& extra) {
    return std::string("  <item index=\"") + index + "\" ver=\"1\"><deltime>" + deltime + "</deltime>" +
           "<iteminfo><infoext>0</infoext><url>" + base + "/ads/pic/" + picture + "</url><clickurl>" + base +
           "/ads/click/" + index + ".html</clickurl></iteminfo>" + extra + "</item>\n";
  };
  const std::string big = "<iteminfo><infoext>1</infoext><urls><url>" + base + "/ads/bigview.swf</url></urls></iteminfo>";
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<adconfig>\n";
  body += " <general retrys=\"3\" retrysec=\"10\" check_hour=\"1\"/>\n";
  body += " <flash_container>" + base + "/ads/ZKAdcolumn.swf</flash_container>\n";
  body += " <main_ads turn_playsec=\"3\">\n";
  body += item("1", "2099-12-31 23:59:59", "harbour.png", big);
  // This deltime lies in the past, which makes this item the expired advertisement.
  body += item("2", "2013-07-01 12:00:00", "expired.png", "");
  body += item("3", "2099-12-31 23:59:59", "meadow.jpg", "");
  body += " </main_ads>\n</adconfig>\n";
  return Xml(body);
}

HttpResponse Picture(const HttpRequest& request, const qorvin::content::Context&) {
  // The name is whatever follows the last '/', so "/ads/pic/meadow.jpg" gives "meadow.jpg". A name
  // is drawn only if it ends in ".jpg" or ".png" with at least one character before that.
  const std::string name = request.path.substr(request.path.rfind('/') + 1);
  const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
  const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  if (!jpeg && !png) return qorvin::content::Text(404, "no such picture");
  unsigned seed = 0;
  // A hash of the name: the same name always draws the same picture, and different names get
  // different colours.
  for (char c : name) seed = seed * 31 + static_cast<unsigned char>(c);
  qorvin::Image image;
  image.width = 240;
  image.height = 80;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      // Red ramps along x from the seed, and green along y; green is cut to 8 bits below. Blue
      // alternates in 20-pixel squares: at x=25, y=5 the square index is 1+0=1, which is odd, so
      // blue is 0xE0. Each pixel is packed opaque as 0xAARRGGBB.
      const uint32_t r = (seed + x) & 0xFF, g = (seed >> 8) + y * 2, b = ((x / 20 + y / 20) % 2) ? 0xE0 : 0x40;
      image.at(x, y) = 0xFF000000u | (r << 16) | ((g & 0xFF) << 8) | b;
    }
  HttpResponse response;
  const qorvin::ImageError error = jpeg ? qorvin::EncodeJpeg(image, 85, &response.body) : qorvin::EncodePng(image, &response.body);
  if (error != qorvin::ImageError::kOk) return qorvin::content::Text(500, "picture failed");
  response.headers.push_back({"Content-Type", jpeg ? "image/jpeg" : "image/png"});
  return response;
}

HttpResponse Tips(const HttpRequest& request, const qorvin::content::Context&) {
  // This is set once, on the first call, so every request in one run gets the same id. The +1
  // keeps it in 1..1000000, never 0.
  static const long id = static_cast<long>(std::time(nullptr) % 1000000) + 1;
  char tip[256];
  // The url attribute is left open here so that the host and path can be appended after it and the
  // quote closed.
  std::snprintf(tip, sizeof tip,
                " <tips id=\"%ld\" alignx=\"2\" aligny=\"2\" left=\"0\" top=\"0\" width=\"320\" height=\"180\""
                " interval=\"8\" topmost=\"1\" url=\"",
                id);
  return Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tipsconfig retrys=\"3\" retrysec=\"10\" next=\"20\">\n" +
             std::string(tip) + "http://" + Host(request) + "/tips/tip.html\"/>\n</tipsconfig>\n");
}

QORVIN_CONTENT_HANDLER("/bd/gamehall/show/adtask.xml", AdTask);
// The path ends in '/', so this handler covers every picture name below it.
QORVIN_CONTENT_HANDLER("/ads/pic/", Picture);
QORVIN_CONTENT_HANDLER("/pc_lumora_tips.fcg", Tips);

}  // namespace
