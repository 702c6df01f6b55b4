// Follows a drag from the press until the button is released: move(event) on
// each movement anywhere in the window, end(event) once on release. Returns a
// function that stops following early (when the owner goes away mid-drag).
// kind is "pointer" or "mouse", the family of events followed.
export function followDrag(move, end = () => {}, kind = 'pointer') {
  const up = (e) => {
    stop();
    end(e);
  };
  function stop() {
    window.removeEventListener(`${kind}move`, move);
    window.removeEventListener(`${kind}up`, up);
  }
  window.addEventListener(`${kind}move`, move);
  window.addEventListener(`${kind}up`, up);
  return stop;
}
