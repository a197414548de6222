#!/usr/bin/env bash
# Builds the Windows package from a clean clone: installs what the cross build
# needs, builds the Windows libraries when they are not cached
# (scripts/build-windows-deps.sh), builds tovira-server.exe with the windows
# preset and writes build/windows/tovira-server-windows.zip with the
# executable, the DLLs it needs beyond those of Windows itself, web/ and
# LEIA-ME.txt.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/windows"

"$repo/scripts/build-windows-deps.sh"
cmake --preset windows >/dev/null
cmake --build --preset windows --target tovira-server -j "${TOVIRA_JOBS:-2}"

exe="$build/src/app/tovira-server.exe"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
top="$stage/Tovira Server"
mkdir -p "$top"
cp "$exe" "$top/"
cp -r "$repo/web" "$top/web"

# The DLLs the executable imports that Windows does not ship: with the static
# build there are none, but a library built as a DLL would be picked up here
# from the mingw sysroot.
sysroot=/usr/x86_64-w64-mingw32
while read -r dll; do
  found="$(find "$sysroot" /usr/lib/gcc/x86_64-w64-mingw32 -iname "$dll" 2>/dev/null | head -n 1)"
  if [[ -n "$found" ]]; then cp "$found" "$top/"; fi
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p')

cat > "$top/LEIA-ME.txt" <<'TEXT'
Tovira Server para Windows
==========================

Como iniciar
------------
Dê dois cliques em tovira-server.exe. O servidor roda em segundo plano, sem
janela, e abre o painel no navegador (http://localhost:8080). Na primeira vez
ele cria na Área de trabalho o atalho "Tovira Server".

Celulares e TVs da mesma rede acessam o servidor pelo endereço mostrado no
painel (http://<endereço do PC>:8080). Se o Firewall do Windows perguntar,
permita o acesso em redes privadas.

FFmpeg (miniaturas, duração e conversão de vídeos)
--------------------------------------------------
Baixe o FFmpeg para Windows e coloque ffmpeg.exe e ffprobe.exe em uma destas
pastas:
  - C:\ffmpeg\bin
  - C:\Program Files\ffmpeg\bin
  - ou em qualquer pasta que esteja no PATH do Windows.
Instalações pelo winget ou pelo scoop também são encontradas. Sem o FFmpeg o
servidor funciona, mas usa imagens geradas no lugar das miniaturas e não
converte vídeos.

Pastas da biblioteca
--------------------
No painel, abra "Pastas", clique em "Adicionar pasta" e escolha a pasta dos
seus vídeos, fotos ou músicas (unidades, pastas do usuário e locais de rede
aparecem em "Este computador"). A lista fica salva em config.json, ao lado do
programa.

Como parar
----------
No painel, use "Desligar servidor". Também é possível encerrar
"tovira-server.exe" no Gerenciador de Tarefas; as conversões em andamento
terminam junto com ele. Iniciado por um Prompt de Comando, Ctrl+C o encerra.

O arquivo server_debug.log, ao lado do programa, registra o que o servidor fez
na última execução.
TEXT
# Windows line ends for Notepad.
sed -i 's/$/\r/' "$top/LEIA-ME.txt"

zip="$build/tovira-server-windows.zip"
rm -f "$zip"
python3 - "$stage" "$zip" <<'PY'
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in sorted(os.walk(stage)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            z.write(path, os.path.relpath(path, stage))
PY
echo "package-windows: $zip ($(du -h "$zip" | cut -f1))"
