#!/usr/bin/env bash
# Whole-process timing of `velkin build` on a generated project whose every
# page uses three variables and two fragments, against the same project with
# that text written out in every page.
#
#   bash bench/reuse_build.sh [PAGES] [RUNS]      (defaults: 1000 pages, 20 runs)
#
# Builds Release into build-bench.
set -euo pipefail
pages="${1:-1000}"
runs="${2:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELKIN_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIN_BENCH=ON >/dev/null
ninja -C "$build" velkin >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_corpus.py" --pages "$pages" --out "$work/c" >/dev/null
cp -r "$work/c/velkin" "$work/reuse"
cp -r "$work/c/velkin" "$work/plain"
python3 - "$work/reuse" "$work/plain" <<'PY'
import pathlib, sys
reuse, plain = map(pathlib.Path, sys.argv[1:])
warning = ":::warning\nПеред обновлением сделайте резервную копию базы данных и файла настроек.\n\n- Остановите службу.\n- Сохраните копию в надёжном месте.\n:::\n"
sign_in = "1. Откройте страницу входа.\n2. Введите имя пользователя и пароль.\n3. Нажмите **Войти**.\n"
fragments = {"preduprezhdenie": ("Предупреждение", warning), "vkhod": ("Вход", sign_in)}
(reuse / "velkin.yaml").write_text((reuse / "velkin.yaml").read_text() +
    'variables: {продукт: {им: Планер, род: Планера, пред: Планере}, версия: "2.4", компания: ООО «Звезда»}\n')
(reuse / "fragments").mkdir()
for name, (title, text) in fragments.items():
    (reuse / "fragments" / f"{name}.md").write_text(f"---\ntitle: {title}\n---\n\n{text}")
with_tokens = ("\nО {{продукт:пред}} {{версия}}: поддержку {{продукт:род}} ведёт {{компания}}.\n\n"
               "::fragment preduprezhdenie\n\n::fragment vkhod\n")
written_out = ("\nО Планере 2.4: поддержку Планера ведёт ООО «Звезда».\n\n" + warning + "\n" + sign_in)
for project, tail in ((reuse, with_tokens), (plain, written_out)):
    for page in sorted((project / "documents").glob("*/content/*/*.md")):
        page.write_text(page.read_text().rstrip("\n") + "\n" + tail)
PY
# Both must build without a warning, or the figure compares a failed build.
for p in reuse plain; do
  "$build/bin/velkin" build "$work/$p" >/dev/null 2>"$work/$p.err"
  if [ -s "$work/$p.err" ]; then echo "сборка $p с предупреждениями:"; head -5 "$work/$p.err"; exit 1; fi
done
# Rounds alternate the two builds, so that the load of a shared machine
# falls on both alike; the medians are compared.
python3 - "$build/bin/velkin" "$work/reuse" "$work/plain" "$runs" <<'PY'
import shutil, statistics, subprocess, sys, time
velkin, reuse, plain, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
times = {reuse: [], plain: []}
for r in range(runs + 2):
    for project in (reuse, plain) if r % 2 else (plain, reuse):
        shutil.rmtree(project + "/dist", ignore_errors=True)
        shutil.rmtree(project + "/.velkin-cache", ignore_errors=True)
        start = time.perf_counter()
        subprocess.run([velkin, "build", project], stdout=subprocess.DEVNULL, check=True)
        if r >= 2:
            times[project].append(time.perf_counter() - start)
a, b = statistics.median(times[reuse]), statistics.median(times[plain])
print(f"variables and fragments {a * 1000:.1f} ms, written out {b * 1000:.1f} ms (medians of {runs}), ratio {a / b:.3f}")
PY
