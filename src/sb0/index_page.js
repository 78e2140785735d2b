'use strict';
// The index page: its rows are made from the JSON block, each cell's text set as text, never as
// markup; the list shows every row of a small run, and only the rows near the view of a large one.
(function () {
  var data = JSON.parse(document.getElementById('sb0-index').textContent);
  var files = data.files;
  var ROW = 36;
  var WINDOWED = files.length >= 2000;
  var OVERSCAN = 12;
  var HEAD = 30;  // the column heads above the rows, which stay at the top of the scroller

  var scroller = document.getElementById('scroller');
  var sizer = document.getElementById('sizer');
  var filter = document.getElementById('filter');
  var count = document.getElementById('count');
  var copies = document.getElementById('copies');
  var copiesText = document.getElementById('copies-text');
  var player = document.getElementById('player');
  var waveColour = getComputedStyle(document.documentElement).getPropertyValue('--wave').trim() ||
    '#2f6fdb';

  // Each file's group of copies, from the groups of file numbers: its number and how many others
  // it holds.
  var copyOf = files.map(function () { return null; });
  data.copies.forEach(function (group, g) {
    group.forEach(function (i) { copyOf[i] = {group: g, others: group.length - 1}; });
  });
  var items = files.map(function (f, i) {
    return {
      f: f,
      i: i,
      copy: copyOf[i],
      search: [f.file].concat(f.names, [f.bank]).join('\n').toLowerCase()
    };
  });
  var view = items.slice();
  var sortKey = null;
  var sortDown = false;
  var copyGroup = null;
  var selected = -1;  // the place in view
  var playing = null;  // {item, audio}
  var shown = new Map();  // item index -> row element

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function seconds(f) {
    return typeof f.duration_seconds === 'number' ? f.duration_seconds : null;
  }

  // Durations to the millisecond: a player's own clock shows 0:00 for anything under a second.
  function durationText(s) {
    if (s === null) return '-';
    var ms = Math.round(s * 1000);
    var whole = Math.floor(ms / 1000);
    var rest = String(ms % 1000).padStart(3, '0');
    if (whole < 60) return whole + '.' + rest + ' s';
    var m = Math.floor(whole / 60);
    var h = Math.floor(m / 60);
    var ss = String(whole % 60).padStart(2, '0');
    return (h ? h + ':' + String(m % 60).padStart(2, '0') : m) + ':' + ss + '.' + rest;
  }

  function sizeText(bytes) {
    if (typeof bytes !== 'number') return '-';
    if (bytes < 1000) return bytes + ' B';
    var units = ['kB', 'MB', 'GB'];
    var v = bytes;
    var u = -1;
    do {
      v /= 1000;
      u++;
    } while (v >= 1000 && u < units.length - 1);
    return v.toFixed(v < 10 ? 2 : 1) + ' ' + units[u];
  }

  function kindText(kind) {
    return kind === 'in_bank' ? 'in-bank' : kind;
  }

  // What each column sorts by; a value that is not known sorts last either way.
  var sortValues = {
    file: function (f) { return f.file; },
    bank: function (f) { return f.bank; },
    entries: function (f) { return f.entries[0]; },
    kind: function (f) { return f.kind; },
    duration: seconds,
    rate: function (f) { return f.rate; },
    channels: function (f) { return f.channels; },
    bits: function (f) { return f.bits; },
    size: function (f) { return f.bytes; },
    // Failed and kept files first, then the files with the most findings.
    notes: function (f) {
      return (f.status === 'complete' ? 1e6 : 0) - f.findings.length;
    }
  };

  function compareValues(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // The waveform, from the peak data: per channel a band, each pixel column the lowest and
  // highest of the bins under it.
  function drawWave(canvas, peaks) {
    var w = 160, h = 28;
    var ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    var g = canvas.getContext('2d');
    g.scale(ratio, ratio);
    var raw = atob(peaks.data);
    var bins = peaks.bins;
    var band = h / peaks.channels;
    g.fillStyle = waveColour;
    for (var c = 0; c < peaks.channels; c++) {
      var base = c * bins * 2;
      var mid = band * c + band / 2;
      for (var x = 0; x < w; x++) {
        var from = Math.floor(x * bins / w);
        var to = Math.max(from + 1, Math.floor((x + 1) * bins / w));
        if (from >= bins) break;
        var lo = 127, hi = -128;
        for (var k = from; k < to && k < bins; k++) {
          var l = raw.charCodeAt(base + 2 * k), u = raw.charCodeAt(base + 2 * k + 1);
          lo = Math.min(lo, l > 127 ? l - 256 : l);
          hi = Math.max(hi, u > 127 ? u - 256 : u);
        }
        var top = mid - (hi + 0.5) / 128 * (band / 2);
        var bottom = mid - (lo - 0.5) / 128 * (band / 2);
        g.fillRect(x, top, 1, Math.max(1, bottom - top));
      }
    }
  }

  function stop() {
    if (!playing) return;
    playing.audio.pause();
    playing.audio.remove();
    var button = playButton(playing.item);
    if (button) showPlaying(button, false);
    playing = null;
  }

  function showPlaying(button, on) {
    button.classList.toggle('on', on);
    button.textContent = on ? '\u25A0' : '\u25B6';
    button.setAttribute('aria-label', on ? 'Stop' : 'Play');
  }

  function playButton(item) {
    var row = shown.get(item.i);
    return row ? row.querySelector('button.play') : null;
  }

  // One sound at a time: its <audio> is made when asked, in a holder of its own, so that it
  // plays on while its row scrolls out of a windowed list, and goes when another plays.
  function play(item) {
    var again = playing && playing.item === item;
    stop();
    if (again || !item.f.href) return;
    var audio = document.createElement('audio');
    audio.preload = 'auto';
    audio.src = item.f.href;
    audio.setAttribute('data-file', item.f.file);
    player.appendChild(audio);
    playing = {item: item, audio: audio};
    var button = playButton(item);
    if (button) showPlaying(button, true);
    audio.addEventListener('ended', function () {
      if (playing && playing.audio === audio) stop();
    });
    var started = audio.play();
    if (started && started.catch) started.catch(function () {});
  }

  function notes(cell, item) {
    var f = item.f;
    if (f.status !== 'complete') cell.appendChild(el('span', 'badge ' + f.status, f.status));
    var copy = item.copy;
    if (copy) {
      var same = el('button', 'same',
        'same as ' + copy.others + (copy.others === 1 ? ' other' : ' others'));
      same.type = 'button';
      same.addEventListener('click', function (event) {
        event.stopPropagation();
        showCopies(copy.group, f.file);
      });
      cell.appendChild(same);
    }
    var titles = [];
    f.findings.forEach(function (finding) {
      cell.appendChild(el('span', finding.level, finding.text + ' '));
      titles.push(finding.level + ': ' + finding.text);
    });
    if (titles.length) cell.title = titles.join('\n');
  }

  function makeRow(item) {
    var f = item.f;
    var row = el('div', 'row grid');
    row.setAttribute('role', 'row');
    row.setAttribute('data-file', f.file);
    row.setAttribute('data-status', f.status);
    var cells = {};
    ['play', 'file', 'bank', 'entries num', 'kind', 'duration num', 'rate num', 'channels num',
      'bits num', 'size num', 'wave', 'notes'].forEach(function (name) {
      var cell = el('span', 'col-' + name);
      cell.setAttribute('role', 'cell');
      cells[name.split(' ')[0]] = cell;
      row.appendChild(cell);
    });
    if (f.href) {
      var button = el('button', 'play', '\u25B6');
      button.type = 'button';
      button.tabIndex = -1;
      button.setAttribute('aria-label', 'Play');
      button.addEventListener('click', function (event) {
        event.stopPropagation();
        select(view.indexOf(item));
        play(item);
      });
      cells.play.appendChild(button);
      var link = el('a', null, f.file);
      link.href = f.href;
      link.tabIndex = -1;
      cells.file.appendChild(link);
    } else {
      cells.file.appendChild(el('span', 'muted', f.file));
    }
    cells.file.title = f.file + (f.names.length ? '\n' + f.names.join('\n') : '');
    cells.bank.textContent = f.bank;
    cells.bank.title = f.bank;
    cells.entries.textContent = f.entries.join(', ');
    cells.entries.title = cells.entries.textContent;
    cells.kind.textContent = kindText(f.kind);
    cells.duration.textContent = durationText(seconds(f));
    cells.rate.textContent = f.rate === null ? '-' : f.rate;
    cells.channels.textContent = f.channels === null ? '-' : f.channels;
    cells.bits.textContent = f.bits === null ? '-' : f.bits;
    cells.size.textContent = sizeText(f.bytes);
    if (typeof f.bytes === 'number') cells.size.title = f.bytes + ' bytes';
    if (f.peaks) {
      var canvas = el('canvas');
      canvas.setAttribute('aria-label', 'waveform');
      cells.wave.appendChild(canvas);
      drawWave(canvas, f.peaks);
    } else {
      cells.wave.appendChild(el('span', 'none', f.status === 'complete' ? 'no waveform' : ''));
    }
    notes(cells.notes, item);
    row.addEventListener('click', function () { select(view.indexOf(item)); });
    if (playing && playing.item === item && cells.play.firstChild) {
      showPlaying(cells.play.firstChild, true);
    }
    return row;
  }

  function render() {
    sizer.style.height = view.length * ROW + 'px';
    var from = 0, to = view.length;
    if (WINDOWED) {
      var top = Math.max(0, scroller.scrollTop - HEAD);
      var height = scroller.clientHeight || 800;
      from = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
      to = Math.min(view.length, Math.ceil((top + height) / ROW) + OVERSCAN);
    }
    var keep = new Map();
    for (var p = from; p < to; p++) {
      var item = view[p];
      var row = shown.get(item.i);
      if (!row) {
        row = makeRow(item);
        sizer.appendChild(row);
      }
      row.style.top = p * ROW + 'px';
      row.classList.toggle('sel', p === selected);
      row.setAttribute('aria-rowindex', String(p + 2));
      keep.set(item.i, row);
    }
    shown.forEach(function (row, i) {
      if (!keep.has(i)) row.remove();
    });
    shown = keep;
  }

  function refilter() {
    var query = filter.value.toLowerCase();
    view = items.filter(function (item) {
      return (copyGroup === null || (item.copy && item.copy.group === copyGroup)) &&
        (query === '' || item.search.indexOf(query) !== -1);
    });
    if (sortKey) {
      var value = sortValues[sortKey];
      var known = function (v) { return v !== null && v !== undefined; };
      view.sort(function (a, b) {
        var va = value(a.f), vb = value(b.f);
        if (!known(va) || !known(vb)) return (known(va) ? -1 : known(vb) ? 1 : 0) || a.i - b.i;
        var d = compareValues(va, vb);
        return (sortDown ? -d : d) || a.i - b.i;
      });
    }
    selected = Math.min(selected, view.length - 1);
    count.textContent = view.length + ' of ' + files.length;
    render();
  }

  function showCopies(group, file) {
    copyGroup = group;
    copiesText.textContent = 'copies of ' + file;
    copies.classList.add('on');
    scroller.scrollTop = 0;
    refilter();
  }
  document.getElementById('copies-off').addEventListener('click', function () {
    copyGroup = null;
    copies.classList.remove('on');
    refilter();
  });

  function select(place) {
    if (place < 0 || place >= view.length) return;
    selected = place;
    var top = place * ROW;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (HEAD + top + ROW > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = HEAD + top + ROW - scroller.clientHeight;
    }
    render();
  }

  document.querySelectorAll('#head button[data-sort]').forEach(function (button) {
    button.addEventListener('click', function () {
      var key = button.getAttribute('data-sort');
      sortDown = sortKey === key ? !sortDown : false;
      sortKey = key;
      document.querySelectorAll('#head button[data-sort]').forEach(function (b) {
        b.removeAttribute('aria-sort');
      });
      button.setAttribute('aria-sort', sortDown ? 'descending' : 'ascending');
      refilter();
    });
  });

  filter.addEventListener('input', function () {
    scroller.scrollTop = 0;
    refilter();
  });
  scroller.addEventListener('scroll', function () {
    if (WINDOWED) render();
  });
  window.addEventListener('resize', function () {
    if (WINDOWED) render();
  });

  // The keyboard: arrows, Page Up and Down, Home and End move through the rows; Enter or Space
  // plays the selected row's sound (again: stops it); '/' goes to the filter, Escape leaves it.
  document.addEventListener('keydown', function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    var inFilter = document.activeElement === filter;
    var page = Math.max(1, Math.floor(scroller.clientHeight / ROW) - 1);
    var moves = {ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page};
    if (event.key in moves) {
      event.preventDefault();
      if (inFilter) filter.blur();
      select(Math.min(view.length - 1, Math.max(0, selected + moves[event.key])));
    } else if (inFilter) {
      if (event.key === 'Escape') {
        if (filter.value) {
          filter.value = '';
          refilter();
        } else {
          filter.blur();
        }
      } else if (event.key === 'Enter') {
        filter.blur();
        select(0);
      }
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      select(event.key === 'Home' ? 0 : view.length - 1);
    } else if (event.key === 'Enter' || event.key === ' ') {
      if (selected < 0 || event.target.tagName === 'BUTTON' || event.target.tagName === 'A') return;
      event.preventDefault();
      play(view[selected]);
    } else if (event.key === '/') {
      event.preventDefault();
      filter.focus();
      filter.select();
    } else if (event.key === 'Escape') {
      stop();
    }
  });

  var problems = data.banks.filter(function (bank) { return !bank.extracted; });
  var banksNote = document.getElementById('banks');
  problems.forEach(function (bank) {
    banksNote.appendChild(el('div', null, bank.bank + ': not extracted: ' + bank.reason));
  });

  refilter();
  document.documentElement.setAttribute('data-ready', String(files.length));
})();
