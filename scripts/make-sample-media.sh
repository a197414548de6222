#!/usr/bin/env bash
# Generates a small sample library with FFmpeg: movies named like real
# releases, a series with seasons, external and embedded subtitles, videos
# with two audio tracks, a TV recording whose .mp4 name hides an MPEG-TS
# stream (browsers cannot open it; the server converts it), songs named
# "Artist - Title" (some in an artist's folder) and photos of a few sizes.
# Usage: make-sample-media.sh FOLDER
# The files are made in a scratch folder beside FOLDER and moved in at the
# end, so an interrupted run never leaves a half-made library behind (the run
# script generates only when FOLDER is missing).
set -euo pipefail
final=${1:?usage: make-sample-media.sh FOLDER}
out="${final%/}.partial"
rm -rf "$out"
mkdir -p "$out"/{Filmes,Series,Musicas,Fotos}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A short H.264 + AAC clip: video(file, seconds, colour source, tone).
video() {
  local file=$1 secs=$2 src=$3 freq=$4
  ff -f lavfi -i "${src}=size=320x180:rate=24:duration=${secs}" \
     -f lavfi -i "sine=frequency=${freq}:duration=${secs}" \
     -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p -c:a aac -b:a 64k -shortest "$file"
}

srt() {
  cat > "$1" <<SRT
1
00:00:01,000 --> 00:00:04,000
$2

2
00:00:05,000 --> 00:00:09,000
$3
SRT
}

echo "Generating sample media in $final ..."
# A folder of its own: files named with a language code are offered to every
# video of their folder, so loose subtitles would show up under every movie.
interstellar="$out/Filmes/Interstellar (2014)"
mkdir -p "$interstellar"
video "$interstellar/Interstellar.2014.1080p.BluRay.x264.mp4" 20 testsrc2 440
srt "$interstellar/Interstellar.2014.1080p.BluRay.x264.pt-BR.srt" "Não entre gentilmente nessa noite." "O amor transcende tempo e espaço."
srt "$interstellar/Interstellar.2014.1080p.BluRay.x264.eng.srt" "Do not go gentle into that good night." "Love transcends time and space."
video "$out/Filmes/The.Matrix.1999.720p.mp4" 15 smptebars 330
video "$out/Filmes/Viagem.de.Ferias.2022.720p.WEB-DL.mp4" 15 testsrc 550

# Two audio tracks (Portuguese stereo AAC, English 5.1 AC-3) and an embedded subtitle.
srt "$out/.embedded.srt" "Legenda embutida em português." "Segunda linha da legenda."
ff -f lavfi -i "testsrc=size=320x180:rate=24:duration=12" \
   -f lavfi -i "sine=frequency=500:duration=12" \
   -f lavfi -i "sine=frequency=700:duration=12" \
   -i "$out/.embedded.srt" \
   -map 0:v -map 1:a -map 2:a -map 3:s \
   -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p \
   -c:a:0 aac -ac:a:0 2 -c:a:1 ac3 -ac:a:1 6 -c:s srt \
   -metadata:s:a:0 language=por -metadata:s:a:1 language=eng -metadata:s:s:0 language=por \
   "$out/Filmes/Concerto.Bilingue.2021.1080p.mkv"
rm -f "$out/.embedded.srt"

# Two AAC tracks (Portuguese, English) in MP4: the first plays straight from
# the file, the second only through the server's conversion.
ff -f lavfi -i "testsrc2=size=320x180:rate=24:duration=12" \
   -f lavfi -i "sine=frequency=450:duration=12" \
   -f lavfi -i "sine=frequency=650:duration=12" \
   -map 0:v -map 1:a -map 2:a \
   -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 64k \
   -metadata:s:a:0 language=por -metadata:s:a:1 language=eng \
   "$out/Filmes/Dois.Idiomas.2020.720p.mp4"

# An MPEG-TS recording saved with an .mp4 name, as TV tuners do.
ff -f lavfi -i "smptebars=size=320x180:rate=24:duration=10" \
   -f lavfi -i "sine=frequency=350:duration=10" \
   -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -f mpegts \
   "$out/Filmes/Gravacao.da.TV.2019.mp4"

season1="$out/Series/Minha Serie/Temporada 1"
season2="$out/Series/Minha Serie/Temporada 2"
mkdir -p "$season1/Legendas" "$season2"
video "$season1/01 - Piloto.mp4" 10 testsrc2 600
video "$season1/02 - O Encontro.mp4" 10 smptehdbars 620
srt "$season1/Legendas/01 - Piloto.pt-BR.srt" "Episódio piloto." "Tudo começa aqui."
video "$season2/Minha.Serie.S02E01.O.Retorno.mp4" 10 rgbtestsrc 640

# Songs: MP3 with a cover picture, and plain MP3.
ff -f lavfi -i "sine=frequency=440:duration=8" -f lavfi -i "color=c=purple:size=300x300:duration=1" \
   -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 96k -c:v mjpeg -disposition:v attached_pic \
   -metadata title="Bohemian Rhapsody" "$out/Musicas/Queen - Bohemian Rhapsody.mp3"
ff -f lavfi -i "sine=frequency=523:duration=8" -c:a libmp3lame -b:a 96k "$out/Musicas/Tom Jobim - Aguas de Marco.mp3"
ff -f lavfi -i "sine=frequency=392:duration=6" -c:a flac "$out/Musicas/Cancao_do_Dia.flac"
mkdir -p "$out/Musicas/Tom Jobim"
ff -f lavfi -i "sine=frequency=587:duration=5" -c:a libmp3lame -b:a 96k "$out/Musicas/Tom Jobim/Tom Jobim - Garota de Ipanema.mp3"
ff -f lavfi -i "sine=frequency=659:duration=5" -c:a libmp3lame -b:a 96k "$out/Musicas/Tom Jobim/Tom Jobim - Wave.mp3"

# Photos.
ff -f lavfi -i "testsrc2=size=1280x720:duration=1" -frames:v 1 "$out/Fotos/ferias_2023-01.jpg"
ff -f lavfi -i "mandelbrot=size=1024x768" -frames:v 1 "$out/Fotos/praia.png"
ff -f lavfi -i "gradients=size=1024x768:c0=orange:c1=purple:seed=7" -frames:v 1 "$out/Fotos/Por do Sol.jpg"
ff -f lavfi -i "gradients=size=2400x1600:c0=navy:c1=teal:c2=white:n=3:seed=3" -frames:v 1 "$out/Fotos/Montanha.jpg"
ff -f lavfi -i "cellauto=size=1600x1200:rule=110" -frames:v 1 "$out/Fotos/Tecido.png"
ff -f lavfi -i "rgbtestsrc=size=300x400:duration=1" -frames:v 1 "$out/Fotos/Retrato Pequeno.jpg"

if [[ -e "$final" ]]; then
  cp -a "$out"/. "$final"/
  rm -rf "$out"
else
  mv "$out" "$final"
fi
echo "Sample media ready in $final"
