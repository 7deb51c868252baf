// The page's side of src/platform/web/system.hpp. The worker that starts a
// run gives the module `chosen` (the File, its name, and a count of the
// bytes read from it) and `written` (the bytes of each stream, in order). A table's row gives, instead of the File, the
// `head` already read of it and its `size`, or `failed` when it could not
// be read: each file of a table is read once.
mergeInto(LibraryManager.library, {
  trobek_web_open: function (path) {
    return UTF8ToString(path) === Module['chosen'].name ? 0 : -1;
  },

  trobek_web_close: function (handle) {
    Module['chosen'].closed = true;
  },

  // A File whose file has gone since it was chosen may say it is empty;
  // reading it tells that apart from a file that is empty.
  trobek_web_length: function (handle) {
    var chosen = Module['chosen'];
    if (chosen.head || chosen.failed) {
      return chosen.failed ? -1 : chosen.size;
    }
    var file = chosen.file;
    if (file.size === 0) {
      try {
        new FileReaderSync().readAsArrayBuffer(file);
      } catch (e) {
        return -1;
      }
    }
    return file.size;
  },

  // A file changed or removed since it was chosen cannot be read: the
  // browser says so by throwing.
  trobek_web_read: function (handle, offset, into, size) {
    var chosen = Module['chosen'];
    if (chosen.closed) {
      return -1;
    }
    if (chosen.failed) {
      return -1;
    }
    if (chosen.head) {
      var part = chosen.head.subarray(offset, offset + size);
      HEAPU8.set(part, into);
      chosen.bytesRead += part.length;
      return part.length;
    }
    var end = Math.min(offset + size, chosen.file.size);
    if (offset >= end) {
      return 0;
    }
    var bytes;
    try {
      bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(chosen.file.slice(offset, end)));
    } catch (e) {
      return -1;
    }
    HEAPU8.set(bytes, into);
    chosen.bytesRead += bytes.length;
    return bytes.length;
  },

  trobek_web_write: function (stream, bytes, size) {
    Module['written'][stream].push(HEAPU8.slice(bytes, bytes + size));
  },

  // The worker's `inflaters` (web/inflate.js) drive the browser's streams.
  trobek_web_inflate_open: function () {
    return Module['inflaters'].open();
  },

  trobek_web_inflate_close: function (handle) {
    Module['inflaters'].close(handle);
  },

  // A promise: the worker makes this import one that suspends the program
  // until it settles.
  trobek_web_inflate_write: function (handle, bytes, size) {
    return Module['inflaters'].get(handle).write(HEAPU8.slice(bytes, bytes + size));
  },

  trobek_web_inflate_take: function (handle, into, size) {
    var stream = Module['inflaters'].get(handle);
    return stream ? stream.take(HEAPU8.subarray(into, into + size)) : -4;
  },

  trobek_web_inflate_unused: function (handle, into, size) {
    var unused = Module['inflaters'].get(handle).unused;
    if (size > 0) {
      HEAPU8.set(unused.subarray(0, size), into);
    }
    return unused.length;
  },
});
