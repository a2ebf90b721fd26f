set output 'Timing5.svg
set terminal svg
set multiplot
set grid
set key tmargin
set title "Clients duration (active -> finished)"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/audio-server.3xhmqP/profile-2.txt" using 10 title "input.virtual_mic/55" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 18 title "virtual_mic/54" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 26 title "pacat/84" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 34 title "pindrel/80" with lines
unset multiplot
unset output
