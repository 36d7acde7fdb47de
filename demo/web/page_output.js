// The program's standard output and error on a page: every line goes to the
// browser console and to the page's output element, and is kept for scripts
// (tests, tools) in window.programOutput:
//   lines  the last kKeptLines lines, oldest first
//   total  every line printed since the page loaded
// Loaded before the program's script, which reads Module.print and
// Module.printErr when it starts.
'use strict';

const kKeptLines = 10000;
const kShownLines = 200;

window.programOutput = {lines: [], total: 0};

function keepLine(text) {
  const output = window.programOutput;
  output.lines.push(text);
  if (output.lines.length > kKeptLines) output.lines.splice(0, output.lines.length - kKeptLines);
  output.total += 1;
  const element = document.getElementById('output');
  if (element !== null) {
    element.textContent = output.lines.slice(-kShownLines).join('\n');
    element.scrollTop = element.scrollHeight;  // the newest line in view
  }
}

var Module = {
  print(text) {
    console.log(text);
    keepLine(text);
  },
  printErr(text) {
    console.error(text);
    keepLine(text);
  },
  canvas: document.getElementById('canvas'),
};
