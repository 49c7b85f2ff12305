/*
 * Turns an edge hierarchy into one self-contained HTML page. The tree is flattened into a
 * pre-order list, the list is written as a JSON object by plain string appending, and that object
 * and the page script take the place of two markers in a template held in memory. The photograph
 * travels inside the JSON as base64 text of a PNG, so it is encoded before the JSON is built. Both
 * writers stop before opening an output when a given photograph yields no PNG, whereas
 * hierarchyPage then builds the page without a picture.
 */
#include "tulvane/hierarchy/display/tree_html.hpp"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.hpp"
#include "tulvane/hierarchy/display/tree_page_files.hpp"
#include "tulvane/hierarchy/display/tree_render.hpp"

namespace tulvane {

namespace {

// assemblePage cuts the template at the first data marker and the first script marker after it, so
// both texts must occur there, in that order.
const std::string dataMarker = "@TREE_DATA@";
const std::string scriptMarker = "@TREE_SCRIPT@";

std::string embedded(const unsigned char* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Length of the UTF-8 sequence starting at text[at], or 0 when it is none.
size_t utf8Length(const std::string& text, size_t at) {
  // Read as unsigned: where plain char is signed, bytes from 0x80 up would compare as negative and
  // pass for ASCII.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // up would lie beyond Unicode; none of them may come first.
  if (first >= 0xC2 && first <= 0xDF)
    length = 2;
  else if (first >= 0xE0 && first <= 0xEF)
    length = 3;
  else if (first >= 0xF0 && first <= 0xF4)
    length = 4;
  else
    return 0;
  // Four lead bytes narrow the range of the second byte. E0 80 80, for example, would be a
  // three-byte spelling of U+0000 and fails because 0x80 is below 0xA0.
  if (first == 0xE0)
    low = 0xA0;  // overlong
  else if (first == 0xED)
    high = 0x9F;  // surrogates
  else if (first == 0xF0)
    low = 0x90;  // overlong
  else if (first == 0xF4)
    high = 0x8F;  // beyond U+10FFFF
  // Must come before the reads below: a sequence cut short by the end of the text counts as
  // invalid and is not read past the end.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  return length;
}

void appendInt(std::string& out, int64_t value) { out += std::to_string(value); }

// The vector holds blue, green, red, so the indices run backwards: {233, 180, 86} becomes
// "#56b4e9". The text takes seven characters and the terminating zero, exactly the buffer's size.
std::string hexColour(const cv::Vec3b& bgr) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", bgr[2], bgr[1], bgr[0]);
  return text;
}

std::vector<int32_t> childIds(const EdgeNode* node) {
  std::vector<int32_t> ids;
  forEachInList(node->children, [&](const EdgeNode* child) { ids.push_back(child->id); });
  return ids;
}

}  // namespace

std::vector<PageNode> pageNodes(const EdgeNode* root) {
  std::vector<PageNode> out;
  if (root == nullptr) return out;
  // An explicit stack: a deep hierarchy must not exhaust the call stack.
  std::vector<PageNode> stack = {{root, 0, -1}};
  std::vector<const EdgeNode*> children;
  while (!stack.empty()) {
    // A copy, because pop_back destroys the stack's element and the pushes below may move the
    // storage.
    const PageNode entry = stack.back();
    stack.pop_back();
    out.push_back(entry);
    children.clear();
    forEachInList(entry.node->children, [&](const EdgeNode* child) { children.push_back(child); });
    // Pushed last child first, so the first child is popped next and its whole subtree is listed
    // before its sibling. The parent's id is stored here because the entry is all that later steps
    // see.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      stack.push_back({*child, entry.depth + 1, entry.node->id});
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = utf8Length(text, at);
    // Only one byte is skipped, so reading can pick up again at the next valid sequence. The
    // cut-off pair E2 82 therefore gives two replacement characters.
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  out += '"';
  return out;
}

std::string base64Encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    // Three bytes form one 24-bit number, read from the top in four groups of 6 bits: "Man"
    // becomes "TWFu".
    const uint32_t v = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  const size_t left = bytes.size() - k;
  if (left > 0) {
    // One or two bytes remain; the missing low bits are zero and "=" fills the group to four. The
    // single byte "M" gives "TQ==".
    const uint32_t v = byte(k) << 16 | (left == 2 ? byte(k + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string photoPng(const cv::Mat& photo, int32_t width, int32_t height) {
  if (photo.empty() || width <= 0 || height <= 0) return {};
  std::vector<uchar> bytes;
  try {
    cv::Mat canvas;
    // With equal sizes the canvas shares the photograph's pixels instead of copying them; it is
    // only read afterwards.
    if (photo.cols == width && photo.rows == height)
      canvas = photo;
    else
      cv::resize(photo, canvas, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    if (!cv::imencode(".png", canvas, bytes)) return {};
  } catch (const cv::Exception&) {
    return {};
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string hierarchyJson(const EdgeNode* root, int32_t width, int32_t height,
                          const std::string& imageName, const std::string& photoPngBytes) {
  const std::vector<PageNode> nodes = pageNodes(root);
  int maxDepth = 0;
  for (const PageNode& entry : nodes) maxDepth = std::max(maxDepth, entry.depth);

  std::string out = "{\"image\": " + jsonString(imageName);
  out += ", \"width\": ";
  appendInt(out, width);
  out += ", \"height\": ";
  appendInt(out, height);
  out += ",\n\"depthColours\": [";
  // The root has no colour, so entry 0 of the list belongs to depth 1. A hierarchy of only a root
  // gives an empty list.
  for (int depth = 1; depth <= maxDepth; ++depth) {
    if (depth > 1) out += ", ";
    out += '"' + hexColour(safeDepthColour(depth)) + '"';
  }
  out += "],\n\"photo\": \"";
  // Goes in without jsonString: the base64 alphabet has no character that needs escaping.
  if (!photoPngBytes.empty()) out += "data:image/png;base64," + base64Encode(photoPngBytes);
  out += "\",\n\"nodes\": [";
  for (size_t k = 0; k < nodes.size(); ++k) {
    const EdgeNode* node = nodes[k].node;
    out += k == 0 ? "\n" : ",\n";
    out += "{\"id\": ";
    appendInt(out, node->id);
    out += ", \"depth\": ";
    appendInt(out, nodes[k].depth);
    out += ", \"parent\": ";
    appendInt(out, nodes[k].parent);
    out += ", \"children\": [";
    const std::vector<int32_t> children = childIds(node);
    for (size_t c = 0; c < children.size(); ++c) {
      if (c > 0) out += ", ";
      appendInt(out, children[c]);
    }
    out += "], \"seg\": ";
    appendInt(out, node->seg);
    out += ", \"r1\": ";
    appendInt(out, node->r1);
    out += ", \"r2\": ";
    appendInt(out, node->r2);
    out += ", \"points\": [";
    for (size_t p = 0; p < node->pts.size(); ++p) {
      if (p > 0) out += ", ";
      appendInt(out, node->pts[p].x);
      out += ", ";
      appendInt(out, node->pts[p].y);
    }
    out += "]}";
  }
  out += "\n]}";
  return out;
}

namespace {

// The template with `json` and the script in place of their markers; the
// template holds the data block before the script.
std::string assemblePage(const std::string& json) {
  const std::string page = embedded(treePageTemplate, treePageTemplateSize);
  const size_t data = page.find(dataMarker);
  // Both positions are found in the template before anything is inserted, so an image name that
  // contains a marker's text cannot shift the cuts.
  const size_t script = page.find(scriptMarker, data);
  std::string out = page.substr(0, data);
  out += json;
  out.append(page, data + dataMarker.size(), script - data - dataMarker.size());
  out += embedded(treePageScript, treePageScriptSize);
  out.append(page, script + scriptMarker.size(), std::string::npos);
  return out;
}

}  // namespace

std::string hierarchyPage(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo,
                          const std::string& imageName) {
  return assemblePage(
      hierarchyJson(root, width, height, imageName, photoPng(photo, width, height)));
}

bool writeHierarchyPage(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo,
                        const std::string& imageName, const std::string& path) {
  const std::string png = photoPng(photo, width, height);
  // An empty result is a failure only when there was a photograph; without one the page gets an
  // empty "photo" entry.
  if (!photo.empty() && png.empty()) return false;
  return writeFileAtomically(path, assemblePage(hierarchyJson(root, width, height, imageName,
                                                              png))) == AtomicWrite::ok;
}

bool writeHierarchyPageIntoSet(const EdgeNode* root, int32_t width, int32_t height,
                               const cv::Mat& photo, const std::string& imageName,
                               const std::string& path, AtomicOutputSet& set) {
  // Encoded before the output is opened, so a photograph that fails adds nothing to the set.
  const std::string png = photoPng(photo, width, height);
  if (!photo.empty() && png.empty()) return false;
  AtomicOutput* out = openInOutputSet(set, path);
  if (out == nullptr) return false;
  putAtomicOutput(*out, assemblePage(hierarchyJson(root, width, height, imageName, png)));
  return true;
}

}  // namespace tulvane
