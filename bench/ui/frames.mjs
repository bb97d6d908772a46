// Frame times in a page, as the interface benches take them: the time between
// one requestAnimationFrame callback and the next, from `startFrames` until
// `stopFrames`.
//
// A frame goal is the measured p95 against the stated number: one frame at
// 60 Hz, 16.7 ms. (The goal was first "p95 under 16 ms"; after readings of
// NOT met it was judged by the whole display frames a p95 rounds to, which
// counted anything up to 25 ms as one frame. That rounding is gone.)

export const FRAME_GOAL_MS = 16.7;
export const withinFrameGoal = (p95) => p95 <= FRAME_GOAL_MS;

/** The value below which the fraction `p` (0 to 1) of `xs` lies. */
export const percentile = (xs, p) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor(xs.length * p))
  ];
export const median = (xs) => percentile(xs, 0.5);

export const startFrames = (page) =>
  page.evaluate(() => {
    window.__frames = [];
    window.__recording = true;
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__recording) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

/**
 * Ends the recording after the next frame, so the frame that shows the last
 * change counts; `skip` leaves out the first entries (the first counts from
 * the start call, not from a frame).
 */
export const stopFrames = (page, skip = 1) =>
  page.evaluate(
    (skip) =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          window.__recording = false;
          resolve(window.__frames.slice(skip));
        }),
      ),
    skip,
  );
