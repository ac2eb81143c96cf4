// The job done with DuckDB, for the benchmark: one SQL query reads the logs,
// cuts every record line into Morvix's ten channel values, counts each
// channel's values and returns the count lines sorted in descending byte
// order; this program only writes them out as morvix.1s ... morvix.10s.
// Started by bench/peers/duckdb, which lists the logs and checks the usage.
//
// Usage: node peer.js LIST WORK MODULES
//   LIST     the log paths, one per line
//   WORK     the work directory (links to the logs, DuckDB's spill files and
//            the ten frequency files, which the caller moves into place)
//   MODULES  the npm prefix that holds @duckdb/node-api (npm ci --prefix)
//
// Bytes, not text: the logs are read as Latin-1, which maps every byte to the
// character of the same number, so a byte comes through the query unchanged
// and is written back as that byte.  The UTF-8 form of such text compares as
// the bytes do, so DuckDB's binary string order is byte order.  What cannot
// come through exactly is refused with a message, never counted otherwise
// than Morvix counts it: DuckDB's Latin-1 reader refuses the bytes 0x80 to
// 0x9F; its CSV reader refuses byte 0 (here the column delimiter, a byte
// Morvix drops) and a CR or LF that is not part of a CR LF line end; the
// query refuses byte 26, which ends a log's data for Morvix.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const [list, work, modules] = process.argv.slice(2);

function fail(message) {
  process.stderr.write('duckdb: ' + message + '\n');
  process.exit(1);
}

// An SQL string literal.
function literal(text) {
  return "'" + text.replace(/'/g, "''") + "'";
}

// The reader takes its file names as glob patterns, so every log is read
// through a link of a plain name.  The names are bytes, as the list holds
// them.  Returns the links; logs.get(link) is the log's name for messages.
const logs = new Map();
function linkLogs() {
  const data = fs.readFileSync(list);
  const dir = path.join(work, 'logs');
  fs.mkdirSync(dir);
  const links = [];
  for (let start = 0; start < data.length; ) {
    let end = data.indexOf(0x0a, start);
    if (end < 0) end = data.length;
    const name = data.subarray(start, end);
    start = end + 1;
    if (name.length === 0) continue;
    const link = path.join(dir, String(links.length + 1).padStart(6, '0') + '.qbl');
    const target = name[0] === 0x2f ? name : Buffer.concat([Buffer.from(process.cwd() + '/'), name]);
    fs.symlinkSync(target, link);
    logs.set(link, name.toString('latin1'));
    links.push(link);
  }
  return links;
}

// DuckDB's errors for the logs it cannot read as Morvix does, in words.
function refusal(error) {
  const message = error.message;
  const file = /^\s*file = (.*)$/m.exec(message);
  const where = file ? ' (' + (logs.get(file[1]) || file[1]) + ')' : '';
  if (/not latin-1 encoded/.test(message))
    return 'a log holds a byte from 0x80 to 0x9F, which DuckDB reads as no Latin-1' +
        ' letter, so its bytes cannot come through exactly (UTF-8 text holds such' +
        ' bytes in many letters); corpus refused';
  if (/state machine reached an invalid state/.test(message))
    return 'a log holds a lone CR or LF' + where + ': this peer reads logs whose lines' +
        ' all end with CR LF; corpus refused';
  if (/Expected Number of Columns: 1 Found/.test(message))
    return 'a log holds byte 0' + where + ', which Morvix drops and this peer cannot;' +
        ' corpus refused';
  if (/byte 26/.test(message))
    return 'a log holds byte 26, the end mark, where Morvix stops reading the log;' +
        ' corpus refused';
  return message;
}

// The ten values of a record line, as Morvix cuts it: p is the work text
// (the line from byte 21 on) split at every '|', usable when it holds at
// least five; f is field 5, split untrimmed at its first two blanks into
// method, URL and protocol; the tail after the eighth '|' is trimmed and
// loses its last byte.  Values are trimmed of blanks only.  On a line that
// is not usable every value is NULL, so that it counts toward the total
// alone.
const VALUES = [
  "trim(p[1], ' ')",
  "trim(p[2], ' ')",
  "trim(p[3], ' ')",
  'method',
  "CASE WHEN b2 = 0 THEN '' ELSE trim(substr(r, b2 + 1), ' ') END",
  "CASE WHEN b2 = 0 THEN r ELSE substr(r, 1, b2 - 1) END",
  "trim(p[6], ' ')",
  "trim(coalesce(p[7], ''), ' ')",
  "trim(coalesce(p[8], ''), ' ')",
  "left(trim(array_to_string(p[9:], '|'), ' '), -1)",
];

function readLogs(files) {
  const options = [
    "columns = {'line': 'VARCHAR'}",
    'header = false',
    'auto_detect = false',
    'delim = chr(0)',
    "quote = ''",
    "escape = ''",
    "comment = ''",
    "new_line = '\\r\\n'",
    "encoding = 'latin-1'",
    "compression = 'none'",
    'skip = 0',
  ];
  return `read_csv([${files.map(literal).join(', ')}], ${options.join(', ')})`;
}

// One query for all ten channels: the grouping sets count each channel's
// values in a hash table of its own during one pass over the logs, and the
// empty set counts every line, usable or not, for the width of the counts.
function query(files) {
  const channels = VALUES.map((_, i) => `v${i + 1}`);
  const cut = VALUES.map((value, i) => `CASE WHEN usable THEN ${value} END AS v${i + 1}`);
  const channel = channels.map((v, i) => `WHEN grouping(${v}) = 0 THEN ${i + 1}`);
  return `
WITH fields AS (
  SELECT string_split(substr(line, 21), '|') AS p
  FROM (SELECT coalesce(line, '') AS line FROM ${readLogs(files)})
  WHERE CASE WHEN contains(line, chr(26))
             THEN error('a line holds byte 26')
             ELSE true END
), request AS (
  SELECT p, len(p) >= 6 AS usable, p[5] AS f, strpos(p[5], ' ') AS b1 FROM fields
), words AS (
  SELECT p, usable, CASE WHEN b1 = 0 THEN f ELSE substr(f, 1, b1 - 1) END AS method,
         CASE WHEN b1 = 0 THEN '' ELSE substr(f, b1 + 1) END AS r
  FROM request
), cut AS (
  SELECT ${cut.join(',\n         ')}
  FROM (SELECT *, strpos(r, ' ') AS b2 FROM words)
), counted AS MATERIALIZED (
  SELECT CASE ${channel.join(' ')} ELSE 0 END AS k,
         coalesce(${channels.join(', ')}) AS v, count(*) AS n
  FROM cut
  GROUP BY GROUPING SETS (${channels.map((v) => `(${v})`).join(', ')}, ())
), total AS (
  SELECT n AS lines FROM counted WHERE k = 0
)
SELECT k, lpad(n::VARCHAR, length(lines::VARCHAR)::INTEGER, ' ') || ' ' || v AS line
FROM counted, total
WHERE k > 0 AND v IS NOT NULL
ORDER BY k, line DESC`;
}

async function main() {
  const { DuckDBInstance } = require(path.join(modules, 'node_modules', '@duckdb', 'node-api'));
  // The cores this process may use: its affinity mask, as nproc reads it, so
  // that taskset limits DuckDB's threads (its own default counts every core).
  const threads = os.availableParallelism();
  const instance = await DuckDBInstance.create(':memory:', {
    threads: String(threads),
    temp_directory: path.join(work, 'spill'),
    preserve_insertion_order: 'false',
  });
  const connection = await instance.connect();
  const files = linkLogs();
  let result;
  try {
    result = await connection.run(query(files));
  } catch (error) {
    fail(refusal(error));
  }
  const parts = Array.from({ length: 10 }, () => []);
  for (let chunk; (chunk = await result.fetchChunk()) && chunk.rowCount > 0; ) {
    const [ks, lines] = chunk.getColumns();
    for (let i = 0; i < ks.length; i++) parts[ks[i] - 1].push(lines[i], '\r\n');
  }
  if (parts[0].length === 0) fail('no record line in the logs yields values');
  for (let k = 1; k <= 10; k++)
    fs.writeFileSync(path.join(work, 'morvix.' + k + 's'), Buffer.from(parts[k - 1].join(''), 'latin1'));
}

main().catch((e) => fail(e.message));
