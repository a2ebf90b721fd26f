set output 'Timing4.svg
set terminal svg
set multiplot
set grid
set title "Clients scheduling latency"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/tmp.nnzATA51ya" using 9 title "pw-record/62" with lines, "/tmp/tmp.nnzATA51ya" using 17 title "pacat/76" with lines
unset multiplot
unset output
