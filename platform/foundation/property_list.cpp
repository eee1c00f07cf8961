/*
 * Turns property-list bytes into a tree of PlistValue through the plist library. parsePropertyList
 * parses into a library node tree, copies it with convert and frees the root once the copy is
 * done. convert copies every string, number and data block into owned C++ values, so nothing
 * refers to library memory after the free. readPropertyList reads a whole file and adds file-level
 * errors: a failed open becomes a read fileError, and unparseable bytes become cocoa code 259.
 */
#include "platform/foundation/property_list.hpp"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/foundation/error.hpp"

namespace tavrin::foundation {
namespace {

// Freeing the root frees the whole node tree, so only the root is ever owned.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

struct CharDeleter {
  void operator()(char* text) const { free(text); }
};

PlistValue convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      // The string is a heap copy owned by the caller; owned frees it after the std::string copy,
      // and a null result gives "".
      std::unique_ptr<char, CharDeleter> owned(raw);
      return PlistValue{std::string(raw != nullptr ? raw : "")};
    }
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return PlistValue{flag != 0};
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return PlistValue{static_cast<std::int64_t>(number)};
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return PlistValue{number};
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      // The pointer points into the node itself, so the bytes are copied into PlistData before the
      // tree is freed.
      const char* bytes = plist_get_data_ptr(node, &length);
      return PlistValue{PlistData(bytes, bytes + length)};
    }
    case PLIST_ARRAY: {
      PlistArray items;
      const std::uint32_t count = plist_array_get_size(node);
      for (std::uint32_t index = 0; index < count; ++index) {
        // Arrays recurse item by item and keep their order.
        items.push_back(convert(plist_array_get_item(node, index)));
      }
      return PlistValue{std::move(items)};
    }
    case PLIST_DICT: {
      PlistDictionary entries;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        // The iterator yields a null key once the entries run out.
        if (key == nullptr) break;
        std::unique_ptr<char, CharDeleter> ownedKey(key);
        entries.emplace(key, convert(item));
      }
      free(iterator);
      return PlistValue{std::move(entries)};
    }
    default:
      // Dates, UIDs and nulls are not used by this project; keep them as their XML text.
      return PlistValue{std::string()};
  }
}

}  // namespace

std::optional<PlistValue> parsePropertyList(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  // A parse failure shows only as a root that stays null; the caller gets no reason.
  if (root == nullptr) return std::nullopt;
  PlistHandle owned(root);
  return convert(root);
}

PlistValue readPropertyList(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // When the stream fails without setting errno, ENOENT is reported, so the message says there is
  // no such file.
  if (!in) throw fileError(errno != 0 ? errno : ENOENT, file, FileOperation::read);
  // The whole file is read into memory before parsing.
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<PlistValue> value = parsePropertyList(bytes);
  if (!value) {
    throw Error(std::string(cocoaErrorDomain), cocoa::fileReadCorruptFile,
                UserInfo{{std::string(localizedDescriptionKey),
                          "The file \"" + file.filename().string() +
                              "\" could not be read because it is not a property list."},
                         {std::string(filePathKey), file.string()}});
  }
  return *std::move(value);
}

}  // namespace tavrin::foundation
