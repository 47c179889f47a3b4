// Test page: records what the bridge hands to page functions, for the browser side to read back.
var log = [];

function describe(v) {
  if (v === null) return 'null';
  if (v === undefined) return 'undefined';
  if (Array.isArray(v)) return '[' + v.map(describe).join(',') + ']';
  if (typeof v === 'string') return JSON.stringify(v);
  return String(v);
}

// A page function that logs its calls as tag(arg,arg,...).
function record(tag) {
  return function() {
    log.push(tag + '(' + Array.prototype.map.call(arguments, describe).join(',') + ')');
  };
}

function takeLog() {
  var s = log.join(' ');
  log = [];
  return s;
}
