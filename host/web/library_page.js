// The page's side of the frontend's imports (page.cpp): the sleep that hands
// the thread back to the browser, the canvas, the audio and the end. The
// page's script (page.js) sets Module.page to the object that does the work.
mergeInto(LibraryManager.library, {
  page_sleep: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      var timer = 0;
      var wake = function () {
        if (timer) clearTimeout(timer);
        timer = 0;
        Module.pageWake = null;
        Module.page.wakes++;
        wakeUp();
      };
      timer = setTimeout(wake, ms);
      Module.pageWake = wake;
    });
  },
  page_present: function (rgba, width, height) {
    Module.page.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
  },
  // The frames in the machine's memory, for the page to copy to the audio
  // thread; 0 when nobody plays them.
  page_audio: function (stereo, frames) {
    return Module.page.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + frames * 2)) ? 1 : 0;
  },
  page_ended: function (status) {
    Module.page.end(status);
  },
  page_file_pending: function (name) {
    return Module.page.filePending(UTF8ToString(name));
  },

  // The monotonic clock behind steady_clock and emscripten_get_now, in
  // milliseconds. While music plays the machine reads it some 40 000 times a
  // second; performance.now() costs about 0.4 us a call in Chromium (outside
  // cross-origin isolation it is coarsened and jittered on every call),
  // Date.now() a fifth of that. Whole milliseconds are fine enough for a
  // machine that sleeps at least 10 ms at a time. A system clock set back
  // does not take the time back: the step is taken out.
  $pageClock: { offset: 0, last: 0 },
  emscripten_get_now__deps: ['$pageClock'],
  emscripten_get_now__postset: '',
  emscripten_get_now: function () {
    var now = Date.now() + pageClock.offset;
    if (now < pageClock.last) {
      pageClock.offset += pageClock.last - now;
      now = pageClock.last;
    }
    pageClock.last = now;
    return now;
  },
});
