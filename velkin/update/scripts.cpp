// The texts of the scripts that replace the program after it has quit and
// put the previous build back. Every value enters a script once, as a quoted
// assignment or a quoted word; the steps then use the variables only. A step
// that can fail is tested, and a failure puts back what was there, starts the
// program and leaves a note: what the writer is left with is what matters.
#include <string>

#include "velkin/update/update.h"

namespace velkin::update {

namespace {

std::string q(const fs::path& p) { return shell_quote(p.string()); }

// Characters a POSIX extended regular expression gives a meaning to.
std::string regex_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Variables and helpers shared by the bash scripts.
std::string common_head(const ScriptArgs& a, const std::string& launch, bool linux) {
    std::string s = "#!/bin/bash\n";
    s += "# Velkin: runs once the program has quit; started detached by the program.\n";
    s += "build=" + q(a.build) + "\n";
    s += "app=" + q(a.app) + "\n";
    s += "keep=" + q(a.keep) + "\n";
    s += "pid=" + std::to_string(a.pid) + "\n";
    s += "note=" + q(a.note) + "\n";
    s += "marker=" + q(a.marker) + "\n";
    s += "marker_text=" + shell_quote(a.marker_text) + "\n";
    s += "sum=" + shell_quote(a.checksum) + "\n";
    s += "proc=" + shell_quote(a.proc) + "\n";
    s += "waits=" + std::to_string(a.waits) + "\n";
    s += "starts=" + std::to_string(a.starts) + "\n";
    s += "parent=$(dirname -- \"$app\")\n";
    s += "newpid=\n";
    s += "write_note() { printf '%s\\n' \"$1\" > \"$note\"; }\n";
    s += "start_program() { " + launch + "; }\n";
    if (linux) {
        // The number alone is not enough: while the program closes, its number
        // may pass to another process; a zombie has ended too.
        s += "old_alive() {\n"
             "  [ -r \"/proc/$pid/comm\" ] || return 1\n"
             "  grep -qF -- \"$proc\" \"/proc/$pid/comm\" 2>/dev/null || return 1\n"
             "  ! grep -q '^State:[[:space:]]*Z' \"/proc/$pid/status\" 2>/dev/null\n"
             "}\n";
        // The copy this script started: alive while its executable is still mapped.
        s += "new_running() { [ -n \"$newpid\" ] && [ -e \"/proc/$newpid/exe\" ]; }\n";
    } else {
        s += "old_alive() { ps -p \"$pid\" -o comm= 2>/dev/null | grep -qF -- \"$proc\"; }\n";
        // pgrep reads a regular expression: the path is escaped so that a
        // folder such as "Velkin (2).app" still matches itself.
        s += "new_running() { pgrep -f -- " + shell_quote(regex_escape(a.app.string() + "/Contents/MacOS/")) +
             " >/dev/null 2>&1; }\n";
    }
    s += "i=0\n"
         "while [ \"$i\" -lt \"$waits\" ] && old_alive; do sleep 0.2; i=$((i + 1)); done\n";
    return s;
}

// The health check after a swap: the new copy removes the marker once its
// editor has answered a first request. A live process alone proves nothing.
std::string health_check() {
    return "if [ \"$starts\" -gt 0 ]; then\n"
           "  up=0\n"
           "  i=0\n"
           "  while [ \"$i\" -lt \"$starts\" ]; do\n"
           "    sleep 1\n"
           "    i=$((i + 1))\n"
           "    if [ ! -e \"$marker\" ]; then up=1; break; fi\n"
           "    if [ -n \"$newpid\" ] && ! new_running; then break; fi\n"
           "  done\n"
           "  if [ \"$up\" = 1 ]; then\n"
           "    sleep 3\n"
           "    if ! new_running; then up=0; fi\n"
           "  fi\n"
           "  if [ \"$up\" = 0 ]; then\n"
           "    if new_running; then\n"
           "      write_note \"Новая версия запустилась, но не отвечает. Программу не меняли обратно; если она не работает, прежняя лежит в $keep.\"\n"
           "      exit 1\n"
           "    fi\n"
           "    rm -f -- \"$marker\"\n"
           "    rm -rf -- \"$app.не-запустилась\"\n"
           "    if mv -- \"$app\" \"$app.не-запустилась\" && { mv -- \"$keep\" \"$app\" || copy_back; }; then\n"
           "      rm -rf -- \"$app.не-запустилась\"\n"
           "      write_note \"Новая версия не заработала. Вернули прежнюю — она снова на месте.\"\n"
           "      start_program\n"
           "    else\n"
           "      if [ -e \"$app.не-запустилась\" ]; then rm -rf -- \"$app\"; mv -- \"$app.не-запустилась\" \"$app\"; fi\n"
           "      write_note \"Новая версия не заработала. Прежняя лежит в $keep — перетащите её на место.\"\n"
           "    fi\n"
           "    exit 1\n"
           "  fi\n"
           "fi\n"
           "exit 0\n";
}

// Steps 2 and 3: a folder we may write, and the file the program proved.
std::string writable_and_checksum(const char* sum_tool) {
    return std::string(
               "if old_alive; then\n"
               "  write_note \"Программа не закрылась за двадцать секунд. Обновление не ставилось.\"\n"
               "  exit 1\n"
               "fi\n"
               "if [ ! -w \"$parent\" ]; then\n"
               "  write_note \"Нет прав на папку $parent. Обновление не ставилось, программа не изменилась.\"\n"
               "  start_program\n"
               "  exit 1\n"
               "fi\n"
               "if [ -n \"$sum\" ]; then\n"
               "  got=$(") +
           sum_tool +
           " \"$build\" 2>/dev/null | cut -d ' ' -f 1)\n"
           "  if [ \"$got\" != \"$sum\" ]; then\n"
           "    write_note \"Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.\"\n"
           "    start_program\n"
           "    exit 1\n"
           "  fi\n"
           "fi\n";
}

// The new build waits at "$new" in the same folder as the application; the
// application goes to the keep path and the new build takes its place by one
// rename, so no moment leaves a half-copied program at the application's path.
std::string swap_in() {
    return "rm -rf -- \"$keep\"\n"
           "mkdir -p -- \"$(dirname -- \"$keep\")\"\n"
           "if [ -e \"$app\" ] && ! mv -- \"$app\" \"$keep\"; then\n"
           "  rm -rf -- \"$new\"\n"
           "  write_note \"Не удалось отложить прежнюю версию. Обновление не ставилось, программа не изменилась.\"\n"
           "  start_program\n"
           "  exit 1\n"
           "fi\n"
           "if ! mv -- \"$new\" \"$app\"; then\n"
           "  rm -rf -- \"$new\" \"$app\"\n"
           "  if mv -- \"$keep\" \"$app\" || copy_back; then\n"
           "    write_note \"Новая версия не установилась. Вернули прежнюю, ничего не потеряно.\"\n"
           "  else\n"
           "    write_note \"Новая версия не установилась, и вернуть прежнюю не получилось. Она лежит в $keep — перетащите её на место.\"\n"
           "  fi\n"
           "  start_program\n"
           "  exit 1\n"
           "fi\n";
}

std::string success() {
    return "printf '%s' \"$marker_text\" > \"$marker\"\n"
           "rm -f -- \"$note\"\n"
           "start_program\n";
}

std::string linux_launch(const ScriptArgs& a) {
    if (!a.launch.empty()) return a.launch;
    std::string cmd = "\"$app/bin/velkin\"";
    for (const auto& arg : a.relaunch) cmd += " " + shell_quote(arg);
    return cmd + " </dev/null >/dev/null 2>&1 & newpid=$!";
}

std::string macos_launch(const ScriptArgs& a) {
    return a.launch.empty() ? "open \"$app\" 2>/dev/null || true" : a.launch;
}

// cmd.exe expands %...% even inside double quotes, and reads ^ & | < > ( )
// outside them; a value written into the batch text is escaped for both.
std::string bat_escape(std::string_view s, bool quoted) {
    std::string out;
    for (char c : s) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (!quoted && std::string_view("^&|<>()").find(c) != std::string_view::npos) out += '^';
        out += c;
    }
    return out;
}

}  // namespace

std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string script_linux(const ScriptArgs& a) {
    std::string s = common_head(a, linux_launch(a), true);
    s += "new=\"$app.новая\"\n";
    s += "copy_back() { cp -a -- \"$keep\" \"$app\"; }\n";
    s += writable_and_checksum("sha256sum --");
    s += "rm -rf -- \"$new\"\n"
         "if ! out=$(mkdir -- \"$new\" 2>&1 && tar -xJf \"$build\" -C \"$new\" --no-same-owner 2>&1); then\n"
         "  rm -rf -- \"$new\"\n"
         "  write_note \"Не удалось распаковать скачанный архив. Обновление не ставилось. $out\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "if [ ! -x \"$new/bin/velkin\" ] || [ ! -d \"$new/share/velkin\" ]; then\n"
         "  rm -rf -- \"$new\"\n"
         "  write_note \"В скачанном архиве нет программы. Обновление не ставилось.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n";
    s += swap_in();
    s += success();
    s += health_check();
    return s;
}

std::string script_macos(const ScriptArgs& a) {
    std::string s = common_head(a, macos_launch(a), false);
    s += "new=\"$app.новая\"\n";
    s += "mnt=\n";
    s += "copy_back() { ditto \"$keep\" \"$app\"; }\n";
    s += "detach() { if [ -n \"$mnt\" ]; then hdiutil detach \"$mnt\" -force -quiet >/dev/null 2>&1; rmdir \"$mnt\" 2>/dev/null; mnt=; fi; }\n";
    s += "trap detach EXIT\n";
    s += writable_and_checksum("shasum -a 256 --");
    s += "point=$(mktemp -d \"${TMPDIR:-/tmp}/velkin-update.XXXXXX\")\n"
         "if ! out=$(hdiutil attach -nobrowse -mountpoint \"$point\" \"$build\" 2>&1); then\n"
         "  rmdir \"$point\" 2>/dev/null\n"
         "  write_note \"Не удалось открыть скачанный образ. Обновление не ставилось. $out\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "mnt=\"$point\"\n"
         "src=\n"
         "for e in \"$mnt\"/*.app; do if [ -e \"$e\" ]; then src=\"$e\"; break; fi; done\n"
         "if [ -z \"$src\" ]; then\n"
         "  write_note \"В скачанном образе нет программы. Обновление не ставилось.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "rm -rf -- \"$new\"\n"
         "if ! ditto \"$src\" \"$new\"; then\n"
         "  rm -rf -- \"$new\"\n"
         "  write_note \"Новая версия не установилась. Вернули прежнюю, ничего не потеряно.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "detach\n";
    s += swap_in();
    s += "xattr -dr com.apple.quarantine \"$app\" >/dev/null 2>&1\n";
    s += success();
    s += health_check();
    return s;
}

std::string script_rollback(const ScriptArgs& a, bool linux) {
    std::string s = common_head(a, linux ? linux_launch(a) : macos_launch(a), linux);
    s += "cur=\"$app.менялось\"\n";
    s += "if old_alive; then\n"
         "  write_note \"Программа не закрылась за двадцать секунд. Возврат не выполнялся.\"\n"
         "  exit 1\n"
         "fi\n"
         "if [ ! -w \"$parent\" ]; then\n"
         "  write_note \"Нет прав на папку $parent. Возврат не выполнялся, программа не изменилась.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "rm -rf -- \"$cur\"\n"
         "if [ -e \"$app\" ] && ! mv -- \"$app\" \"$cur\"; then\n"
         "  write_note \"Не удалось убрать нынешнюю версию. Возврат не выполнялся, программа не изменилась.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         // The previous build returns by swapping places, never by deleting
         // first: this path runs when things are already bad.
         "if ! mv -- \"$keep\" \"$app\"; then\n"
         "  if [ -e \"$cur\" ]; then rm -rf -- \"$app\"; mv -- \"$cur\" \"$app\"; fi\n"
         "  write_note \"Не удалось вернуть прежнюю версию. Оставили нынешнюю.\"\n"
         "  start_program\n"
         "  exit 1\n"
         "fi\n"
         "rm -rf -- \"$cur\"\n"
         "rm -f -- \"$note\"\n"
         "start_program\n"
         "exit 0\n";
    return s;
}

std::string script_windows(const ScriptArgs& a) {
    const std::string crlf = "\r\n";
    std::string setup = bat_escape(a.build.string(), true);
    std::string app = bat_escape(a.app.string(), true);
    std::string note = bat_escape(a.note.string(), true);
    std::string start = "start \"\" \"" + app + "\\" + bat_escape(a.exe, true) + "\"";
    // tasklist lists the image name as the file is named, in a column of 25
    // characters; Windows names are case-blind, so the match is too.
    std::string image = a.proc.substr(0, 25);
    std::string s;
    s += "@echo off" + crlf;
    s += "chcp 65001 >nul" + crlf;
    s += ":wait" + crlf;
    s += "tasklist /FI \"PID eq " + std::to_string(a.pid) + "\" /NH 2>nul | findstr /I /B /C:\"" +
         bat_escape(image, true) + "\" >nul" + crlf;
    s += "if not errorlevel 1 (" + crlf + "  timeout /t 1 /nobreak >nul" + crlf + "  goto wait" + crlf + ")" + crlf;
    // Between the check in the program and this moment nobody guarded the file.
    if (!a.checksum.empty()) {
        s += "set \"SUM=\"" + crlf;
        s += "for /f \"skip=1 delims=\" %%H in ('certutil -hashfile \"" + setup +
             "\" SHA256') do if not defined SUM set \"SUM=%%H\"" + crlf;
        s += "if defined SUM set \"SUM=%SUM: =%\"" + crlf;
        s += "if /i not \"%SUM%\"==\"" + bat_escape(a.checksum, true) + "\" goto changed" + crlf;
    }
    s += "start \"\" /wait \"" + setup + "\" /SILENT /NORESTART" + crlf;
    // `errorlevel 1` means 1 or more: a setup that died with a negative status
    // would pass it and leave a marker for an update that never happened.
    s += "if %ERRORLEVEL% neq 0 goto failed" + crlf;
    if (!a.marker.empty())
        s += "(echo " + bat_escape(a.marker_text, false) + ")>\"" + bat_escape(a.marker.string(), true) + "\"" + crlf;
    s += start + crlf;
    s += "exit /b 0" + crlf;
    s += ":changed" + crlf;
    s += "(echo Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.)>\"" +
         note + "\"" + crlf;
    s += start + crlf;
    s += "exit /b 1" + crlf;
    s += ":failed" + crlf;
    s += "(echo Новая версия не установилась. Программа осталась прежней.)>\"" + note + "\"" + crlf;
    s += start + crlf;
    s += "exit /b 1" + crlf;
    return s;
}

}  // namespace velkin::update
