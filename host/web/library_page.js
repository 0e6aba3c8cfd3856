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
        wakeUp();
      };
      timer = setTimeout(wake, ms);
      Module.pageWake = wake;
    });
  },
  page_present: function (rgba, width, height) {
    Module.page.present(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
  },
  page_audio: function (stereo, frames) {
    Module.page.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + frames * 2));
  },
  page_ended: function (status) {
    Module.page.end(status);
  },
});
