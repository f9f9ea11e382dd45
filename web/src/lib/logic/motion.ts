// How long the page's decorative loops keep moving after the last input.
export const MOTION_REST_MS = 4000;
