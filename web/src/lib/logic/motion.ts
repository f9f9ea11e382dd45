// How long the page's decorative loops keep moving after the last input:
// each of their frames recomposites the whole card, about 10 ms of a core
// in software GL.
export const MOTION_REST_MS = 2500;
