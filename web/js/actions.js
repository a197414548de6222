// What one view asks of another: open an item's details, play it, cast it,
// reload the library. app.js fills every slot at start-up with the views'
// own functions, so views never import each other and app.js alone knows
// them all. A slot still empty when called throws, naming itself.
const slots = ['openDetails', 'openSeries', 'playItem', 'playMusic', 'playQueue', 'pauseMusic', 'openPhoto', 'castItem', 'loadLibrary'];

export const actions = Object.seal(Object.fromEntries(slots.map((name) => [name, () => {
  throw new Error(`actions.${name} was called before app.js set it`);
}])));
