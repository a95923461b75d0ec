#pragma once

#include <zip.h>

#include <concepts>

// The zip library's callback for a source of ours. A Source has a size, a zip_error_t error,
// open() and read(data, length); a Source that also has seek(data, length) and tell() can be
// read from anywhere. The library frees it (delete) with its last reference.
namespace updater {

template <typename Source>
concept SeekableSource = requires(Source& source, void* data, zip_uint64_t length) {
  { source.seek(data, length) } -> std::same_as<zip_int64_t>;
  { source.tell() } -> std::same_as<zip_int64_t>;
};

template <typename Source>
zip_int64_t zipSourceCommand(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  auto* source = static_cast<Source*>(self);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      return source->open();
    case ZIP_SOURCE_READ:
      return source->read(data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      if constexpr (SeekableSource<Source>) {
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      } else {
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
      }
    default:
      if constexpr (SeekableSource<Source>) {
        if (cmd == ZIP_SOURCE_SEEK) return source->seek(data, length);
        if (cmd == ZIP_SOURCE_TELL) return source->tell();
      }
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace updater
