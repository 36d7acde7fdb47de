// Emscripten's GLUT reads a digit from the key's code whatever the modifiers
// and the number lock say: Shift+1 ('!') or the keypad's End would reach the
// viewer as '1', where the desktop viewer gets a key it ignores. A key whose
// code GLUT reads as a digit therefore reaches the viewer only when it types
// that digit. Loaded before the viewer's script, so that this listener runs
// before GLUT's.
'use strict';

window.addEventListener('keydown', (event) => {
  const code = event.keyCode;
  const digit = code >= 48 && code <= 57 ? code - 48 : code >= 96 && code <= 105 ? code - 96 : -1;
  if (digit >= 0 && event.key !== String(digit)) event.stopImmediatePropagation();
}, true);
