// The program's raw deflate streams, inflated by the browser's own
// DecompressionStream('deflate-raw') (src/platform/web/inflater.cpp asks,
// through system.js). The program reads the compressed bytes and hands
// them over; a handing over is a promise, for which the program waits
// suspended. What each gives is kept until the program takes it.
//
// A gzip's trailer and next member begin right after the deflate data, so
// the program must learn where it ended, which the browser does not say:
// it only fails the write that holds bytes past the end. So the last few
// bytes read are held back and written one at a time once the input ends
// (a lone gzip's trailer, a zip member's last bytes); and when a larger
// write fails so, a stream that has had the input before it, and no more,
// is given that write's bytes one at a time: one made again from the input
// (kept while it is small), or past that, a second stream fed a write
// behind the first all along.
'use strict';

// A gzip's trailer: the bytes after the deflate data of a lone member.
const heldBack = 8;
// The most input kept of one stream for making it again; past it, the
// second stream costs as much inflating again as the first.
const keptLimit = 4 * 1024 * 1024;
const idle = {};

// The browser says "Junk found after end of compressed data." of a write
// past the end; any other failure is data that does not inflate.
function pastTheEnd(error) {
  return /junk/i.test(String(error && error.message));
}

function joinedBytes(a, b) {
  const all = new Uint8Array(a.length + b.length);
  all.set(a);
  all.set(b, a.length);
  return all;
}

// One of the browser's streams, each piece of its output handed to `sink`.
class Pipe {
  constructor(sink) {
    const stream = new DecompressionStream('deflate-raw');
    this.writer = stream.writable.getWriter();
    this.reader = stream.readable.getReader();
    this.sink = sink;
    this.read();
  }

  // One read is always waiting, so that the browser inflates each write
  // as it comes.
  read() {
    this.pending = this.reader.read();
    this.pending.catch(() => {});
  }

  // What a write gave, all of it there once the write is done. False, the
  // failure kept, when the write failed.
  async put(bytes) {
    try {
      await this.writer.write(bytes);
      for (;;) {
        const got = await Promise.race([this.pending, idle]);
        if (got === idle || got.done) {
          return true;
        }
        this.read();
        this.sink(got.value);
      }
    } catch (error) {
      this.failure = error;
      return false;
    }
  }

  // The input ends: true when the deflate data had ended with it.
  async close() {
    try {
      await this.writer.close();
      for (let got = await this.pending; !got.done; got = await this.pending) {
        this.read();
        this.sink(got.value);
      }
      return true;
    } catch (error) {
      return false;
    }
  }

  abort() {
    this.writer.abort().catch(() => {});
  }
}

class Inflation {
  constructor() {
    this.out = [];
    this.status = 0; // 0 open, -1 ended, -2 corrupt, -3 truncated
    this.held = new Uint8Array(0);
    this.kept = [];
    this.keptLength = 0;
    this.behind = null;
    this.produced = 0; // output bytes taken from the browser so far
    this.skip = 0; // output bytes a stream made again gives that were had
    this.unused = new Uint8Array(0);
    this.lead = new Pipe((chunk) => this.accept(chunk));
  }

  accept(chunk) {
    let part = chunk;
    if (this.skip > 0) {
      const dropped = Math.min(this.skip, part.length);
      this.skip -= dropped;
      part = part.subarray(dropped);
    }
    if (part.length > 0) {
      this.out.push(part);
      this.produced += part.length;
    }
  }

  // `bytes` a byte at a time: true at the first past the end, when the
  // rest is unused.
  async oneByOne(bytes) {
    for (let i = 0; i < bytes.length; i++) {
      if (!(await this.lead.put(bytes.subarray(i, i + 1)))) {
        this.status = pastTheEnd(this.lead.failure) ? -1 : -2;
        this.unused = bytes.slice(i);
        return true;
      }
    }
    return false;
  }

  // The lead has taken `bytes`: the stream behind it takes them too, or
  // they are kept for making it again.
  async follow(bytes) {
    if (this.behind !== null) {
      await this.behind.put(bytes);
      return;
    }
    this.kept.push(bytes);
    this.keptLength += bytes.length;
    if (this.keptLength > keptLimit) {
      this.behind = new Pipe(() => {});
      for (const before of this.kept) {
        await this.behind.put(before);
      }
      this.kept = null;
    }
  }

  // A stream that has had all the input before the write that failed.
  async again() {
    this.lead.abort();
    if (this.behind !== null) {
      this.lead = this.behind;
      this.behind = null;
      this.lead.sink = (chunk) => this.accept(chunk);
      return true;
    }
    this.lead = new Pipe((chunk) => this.accept(chunk));
    this.skip = this.produced;
    for (const before of this.kept) {
      if (!(await this.lead.put(before))) {
        return false;
      }
    }
    return true;
  }

  async write(bytes) {
    if (this.status !== 0) {
      return;
    }
    if (bytes.length === 0) {
      await this.finish();
      return;
    }
    const all = joinedBytes(this.held, bytes);
    const cut = Math.max(0, all.length - heldBack);
    this.held = all.slice(cut);
    if (cut === 0) {
      return;
    }
    const chunk = all.subarray(0, cut);
    if (await this.lead.put(chunk)) {
      await this.follow(chunk);
      return;
    }
    // Past the end of the deflate data, within this write: where, the
    // stream that had everything before it tells.
    if (!pastTheEnd(this.lead.failure) || !(await this.again())) {
      this.status = -2;
    } else if (await this.oneByOne(chunk)) {
      this.unused = joinedBytes(this.unused, this.held);
    } else {
      this.status = -2;
    }
  }

  // The input has ended: the bytes held back, then the stream's end.
  async finish() {
    if (!(await this.oneByOne(this.held))) {
      this.status = (await this.lead.close()) ? -1 : -3;
    }
  }

  // Up to `size` bytes into `into` (a view of the program's memory): their
  // count, or the stream's status when it has none.
  take(into) {
    let count = 0;
    while (count < into.length && this.out.length > 0) {
      const first = this.out[0];
      const part = first.subarray(0, into.length - count);
      into.set(part, count);
      count += part.length;
      if (part.length === first.length) {
        this.out.shift();
      } else {
        this.out[0] = first.subarray(part.length);
      }
    }
    return count > 0 || into.length === 0 ? count : this.status;
  }

  close() {
    this.lead.abort();
    if (this.behind !== null) {
      this.behind.abort();
    }
  }
}

// The program's streams by handle.
class Inflaters {
  constructor() {
    this.streams = new Map();
    this.next = 0;
  }

  open() {
    const handle = this.next++;
    try {
      this.streams.set(handle, new Inflation());
    } catch (error) {
      return -1;
    }
    return handle;
  }

  get(handle) {
    return this.streams.get(handle);
  }

  close(handle) {
    const stream = this.streams.get(handle);
    if (stream) {
      stream.close();
      this.streams.delete(handle);
    }
  }
}
