// Bridge round trip: 2,000 trivial invokes one after another, timed inside
// the page, for each program; the programs take turns for a few rounds and
// each prints the median of its rounds:
//   round_trip NAME MEAN P50 P99     (microseconds per call)
//   node bench/round_trip.mjs NAME=PROGRAM[ ARGUMENT...]...   (DISPLAY or TESSOLIN_DISPLAY_FILE set)

import { launch } from "../tests/page/harness.mjs";

const CALLS = 2000;
const BATCH = 10;
const ROUNDS = 3;

async function measure(program, args) {
  const app = await launch({ program, args });
  try {
    // WebKit coarsens performance.now() to whole milliseconds for pages that
    // are not cross-origin isolated, so single calls cannot be timed: the mean
    // comes from the whole run, and the spread from batches of ${BATCH} calls.
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        for (let i = 0; i < 50; i += 1) await window.host.invoke("get_docker_install_url", {});
        const batches = [];
        const first = performance.now();
        for (let b = 0; b < ${CALLS / BATCH}; b += 1) {
          const start = performance.now();
          for (let i = 0; i < ${BATCH}; i += 1) await window.host.invoke("get_docker_install_url", {});
          batches.push((performance.now() - start) / ${BATCH});
        }
        return { total: performance.now() - first, batches };
      })().then(done, (error) => done({ error: String(error) }));`);
    if (!Array.isArray(result.batches)) throw new Error(`${program}: ${JSON.stringify(result)}`);
    const sorted = [...result.batches].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { mean: result.total / CALLS, p50: at(0.5), p99: at(0.99) };
  } finally {
    await app.quit();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const programs = process.argv.slice(2).map((argument) => {
  const equals = argument.indexOf("=");
  const [program, ...args] = argument.slice(equals + 1).split(" ");
  return { name: argument.slice(0, equals), program, args, runs: [] };
});
for (let round = 0; round < ROUNDS; round += 1) {
  for (const entry of programs) entry.runs.push(await measure(entry.program, entry.args));
}
const us = (milliseconds) => (milliseconds * 1000).toFixed(0);
for (const { name, runs } of programs) {
  const pick = (key) => us(median(runs.map((run) => run[key])));
  console.log(`round_trip ${name} ${pick("mean")} ${pick("p50")} ${pick("p99")}`);
}
