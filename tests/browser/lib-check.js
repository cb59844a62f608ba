// The browser checks' start-up says why the editor did not come up, at once
// and with the program's own output, instead of waiting on it or going on
// against nothing: a program that is not there, one that ends before it
// answers, one that never answers (and is not left running).
//   node lib-check.js
"use strict";

const { startEditor } = require("./lib");

const CASES = [
  ["программы нет", "/nonexistent/velkin", [], {}, /не запустился \(\/nonexistent\/velkin\).*ENOENT/],
  ["программа завершилась", "/bin/sh", ["-c", "echo 'порт занят' >&2; exit 3"], {}, /завершился, не начав отвечать \(код 3\); его вывод:\nпорт занят/],
  ["программа молчит", "/bin/sh", ["-c", "echo $$ >&2; exec sleep 30"], { timeout: 600 }, /не ответил на http:\/\/127\.0\.0\.1:\d+\/api\/status за 0\.6 с; его вывод:\n\d+/],
];

async function main() {
  let failed = 0;
  for (const [name, binary, args, options, want] of CASES) {
    const started = Date.now();
    const message = await startEditor(binary, { args, ...options }).then(
      async (ed) => { await ed.stop(); return "поднялся"; }, (e) => e.message);
    const problems = [];
    if (!want.test(message)) problems.push(`сообщение: ${message}`);
    if (Date.now() - started > 5000) problems.push(`ответ через ${Date.now() - started} мс`);
    const pid = /вывод:\n(\d+)/.exec(message)?.[1];
    if (name === "программа молчит" && pid) {
      try { process.kill(Number(pid), 0); problems.push(`процесс ${pid} оставлен работать`); } catch { /* gone, as it should be */ }
    }
    if (problems.length) failed++;
    console.log(`  ${problems.length ? "FAIL" : "ok  "} ${name}${problems.length ? `: ${problems.join("; ")}` : ""}`);
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
