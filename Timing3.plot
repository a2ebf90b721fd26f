set output 'Timing3.svg
set terminal svg
set multiplot
set grid
set key tmargin
set title "Clients end date (scheduled -> finished)"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/audio-server.3xhmqP/profile-2.txt" using 1 title "Audio period" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 8 title "input.virtual_mic/55" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 16 title "virtual_mic/54" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 24 title "pacat/84" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 32 title "pindrel/80" with lines
unset multiplot
unset output
