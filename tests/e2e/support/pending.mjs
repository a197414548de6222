// Dashboard features that wait for a server route. While an entry's
// `waiting` is true, the tests that need its route are skipped, naming the
// route, and the tests of the dashboard without it run instead. Once the
// server answers the route, set `waiting` to false: the route's tests run
// and the "without it" tests are skipped. views.test.mjs fails when a route
// answers while its entry still waits, so no test stays skipped by mistake.
export const pending = {
  photoThumbnails: { route: 'GET /thumbnails/photo/{id}.jpg', waiting: false },
  settings: { route: 'GET and PUT /api/settings', waiting: false },
};

// Options for node:test: `needs` skips while the route waits, `without`
// once it no longer does.
export const needs = (key) => (pending[key].waiting ? { skip: `waits for the server route ${pending[key].route}` } : {});
export const without = (key) => (pending[key].waiting ? {} : { skip: `the server has ${pending[key].route}` });
