// Bridge round trip: 2,000 trivial invokes one after another, timed inside
// the page, for the installer and for the floor.
//   node bench/round_trip.mjs INSTALLER FLOOR   (DISPLAY or TESSOLIN_DISPLAY_FILE set)

import { launch } from "../tests/page/harness.mjs";

const CALLS = 2000;
const BATCH = 10;

async function measure(program) {
  const app = await launch({ program });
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

const [installer, floor] = process.argv.slice(2);
const ours = await measure(installer);
const base = await measure(floor);
const f = (value) => `${(value * 1000).toFixed(0)} µs`;
console.log(
  `bridge round trip (${CALLS} invokes, p50/p99 per call over batches of ${BATCH}): installer mean ${f(ours.mean)} p50 ${f(ours.p50)} p99 ${f(ours.p99)}, ` +
    `floor mean ${f(base.mean)} p50 ${f(base.p50)} p99 ${f(base.p99)}, mean ratio ${(ours.mean / base.mean).toFixed(2)}`,
);
