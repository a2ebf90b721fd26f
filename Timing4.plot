set output 'Timing4.svg
set terminal svg
set multiplot
set grid
set key tmargin
set title "Clients scheduling latency (scheduled -> active)"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/audio-server.3xhmqP/profile-2.txt" using 9 title "input.virtual_mic/55" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 17 title "virtual_mic/54" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 25 title "pacat/84" with lines, "/tmp/audio-server.3xhmqP/profile-2.txt" using 33 title "pindrel/80" with lines
unset multiplot
unset output
