#!/usr/bin/env bash
# Builds the windows preset (and the Windows libraries when they are not
# cached) and runs the Windows tests under Wine: the unit tests of core,
# platform, config, http and media, then the integration test that drives
# tovira-server.exe over HTTP. Everything runs in a private, throw-away
# WINEPREFIX inside a network namespace of its own (loopback only), so no
# packet leaves the machine and the host's browser is never reached.
#
#   scripts/test-windows.sh            build, then every Windows test
#   scripts/test-windows.sh --no-build run what is built
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/windows"

if ! command -v wine >/dev/null || ! command -v python3 >/dev/null; then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
  $sudo apt-get install -y -q --no-install-recommends wine wine64 python3
fi

if [[ "${1:-}" != "--no-build" ]]; then
  "$repo/scripts/build-windows-deps.sh"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "${TOVIRA_JOBS:-2}"
fi

# Cases that need Linux itself or FFmpeg, with the reason printed. FFmpeg for
# Windows is not available here: the server's own behaviour without it, and
# a stand-in ffmpeg.exe, are checked by the integration test instead.
declare -A skip reason
skip[core]='ZoneTest.*'
reason[core]='ZoneTest: sets POSIX TZ rules, which the Windows C runtime does not read (it takes the zone from Windows)'
skip[platform]='RealPath.FollowsLinksDotsAndDotDots:RealPathOfOpenFile.*'
reason[platform]='RealPath, RealPathOfOpenFile: expect POSIX path texts and symbolic links, which Wine cannot open here; on Windows realPathOfOpenFile resolves the opened path and keeps it only when it names the opened file (same volume serial and file index)'
skip[config]='StoreTest.CopyInsideServerFolderIsLoadedAndSavedBack:StoreTest.UnreadableCandidateIsSkipped:StoreTest.SaveIntoAFolderThatIsGoneReportsTheCause:StoreTest.NewFileIs0600AndAnExistingFileKeepsItsPermissions:StoreTest.ALinkPlantedAtTheTemporaryNameIsNeverFollowed:StoreTest.SaveThroughALinkReplacesTheLinkedFile:StoreTest.ConfigJsonWinsEvenWhenInvalidAndIsKeptAsideBeforeTheNextChange'
reason[config]='StoreTest: expects POSIX path texts ("server/config.json"), Linux error texts, mode bits and symbolic links (not creatable without privileges); the regular expression of one check uses {n}, which GoogleTest lacks on Windows'
skip[http]='CopyToClient.*:ClientTest.ErrorTextNeverCarriesTheURL:Bodies/ClientBodyLimitTest.StopsReadingPastTheLimit/DeclaredFarOver'
reason[http]='CopyToClient: its children are Linux programs (/bin/sh, sleep, yes, ffmpeg); the integration test shows a Windows child ended with the viewer. ClientTest.ErrorTextNeverCarriesTheURL: curl on Windows words a refused connection differently. ClientBodyLimitTest DeclaredFarOver: under Wine the test server'"'"'s write of 8 MiB to a client that stopped at 1000 bytes now and then blocks for good (seen two runs in four under load); the limit itself is checked by the other cases'
skip[media]='LibraryFenceTest.ResolvesEveryPathToWhereItLeads:LibraryFenceTest.JudgesAnOpenFileByWhatWasOpened:ProbeRealFileTest.*:ScannerTest.GetByID*:ScannerTest.*Completion*:ScannerTest.*Complete*:ScannerTest.MusicLosesThePlaceholderDurationAndGetsItsCover:ScannerTest.PhotosAndUnreadableFilesStayAsTheyWere:ScannerTest.ProbeAllDurationsCompletesEveryItem:ScannerTest.DestroyingTheStoreStopsAndJoinsRunningCompletions'
reason[media]='ProbeRealFileTest, ScannerTest completion: need media made by FFmpeg and a working FFprobe, not available for Windows here. LibraryFenceTest (two cases): symbolic links, as above'

export WINEPREFIX
WINEPREFIX="$(mktemp -d /tmp/tovira-wineprefix.XXXXXX)"
trap 'rm -rf "$WINEPREFIX"' EXIT
# No display here: WINEDEBUG silences the driver messages; the overrides keep
# wineboot from offering Mono and Gecko, and switch off winebrowser, through
# which the server's browser launch would reach the host's browser.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winebrowser.exe=d"

run_all() {
  set -u
  ip link set lo up
  wineboot -i >/dev/null 2>&1
  local failed=0
  for folder in core platform config http media; do
    echo "=== $folder (Wine)"
    if [[ -n "${skip[$folder]}" ]]; then echo "skipped: ${reason[$folder]}"; fi
    local out status=0
    out="$(mktemp)"
    timeout 600 wine "$build/tests/$folder/${folder}_tests.exe" --gtest_brief=1 --gtest_filter="*-${skip[$folder]}" >"$out" 2>&1 ||
      status=$?
    grep -av '^it looks like wine32\|^multiarch\|^execute "dpkg\|^apt-get install wine32\|FS volume label' "$out" || true
    rm -f "$out"
    if [[ $status -ne 0 ]]; then
      echo "FAILED: $folder (status $status)"
      failed=1
    fi
  done
  echo "=== integration (tovira-server.exe under Wine)"
  timeout 600 python3 "$repo/tests/windows/integration_test.py" "$build" "$repo" || failed=1
  wineserver -k || true
  return $failed
}

export build repo
export -f run_all
skipDecl="$(declare -p skip reason)"
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -n bash -c "$skipDecl; run_all"
