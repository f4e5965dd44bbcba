// The peer of bench_parallel.sh: DuckDB doing the same work as qvdbf on the
// same rows, on THREADS threads, each step timed inside this process (so
// that starting node and loading DuckDB do not count). Prints one line per
// step: "NAME SECONDS". Without DATABASE the rows are held in memory, as
// DuckDB is fastest (then nothing is written to a file, where qvdbf writes
// its table and index files).
// SOUGHT is the name that locate looks for.
//   node duckdb_peer.mjs THREADS DATA.csv [DATABASE] [SOUGHT]
import { DuckDBInstance } from '@duckdb/node-api';
import { rmSync } from 'node:fs';

const [threads, data, database = ':memory:', sought = ''] = process.argv.slice(2);
if (database !== ':memory:') {
  rmSync(database, { force: true });
  rmSync(database + '.wal', { force: true });
}
const instance = await DuckDBInstance.create(database);
const db = await instance.connect();
await db.run(`SET threads = ${Number(threads)}`);

async function timed(name, sql) {
  const start = performance.now();
  await db.run(sql);
  const seconds = (performance.now() - start) / 1000;
  console.log(`${name} ${seconds.toFixed(4)}`);
}

// Text out as the tool writes it: every row, tab-separated, to /dev/null.
const out = "TO '/dev/null' (FORMAT csv, DELIMITER '\t', HEADER false)";
await timed('import', `CREATE TABLE t AS SELECT * FROM read_csv('${data}', header = true); CHECKPOINT`);
await timed('list', `COPY (SELECT * FROM t) ${out}`);
await timed('list-for', `COPY (SELECT * FROM t WHERE amount > 9990 AND active = 'T') ${out}`);
await timed('eval', `COPY (SELECT upper(name) || strftime(born, '%Y%m%d') FROM t) ${out}`);
await timed('export', `COPY t TO '/dev/null' (FORMAT csv, HEADER true)`);
await timed('locate',
  `COPY (SELECT * FROM t WHERE name = '${sought.replaceAll("'", "''")}' LIMIT 1) ${out}`);
await timed('index',
  'CREATE INDEX t_name ON t(name); CREATE INDEX t_amount ON t(amount); ' +
  'CREATE INDEX t_born ON t(born); CHECKPOINT');
