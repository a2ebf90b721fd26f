set output 'Timing3.svg
set terminal svg
set multiplot
set grid
set title "Clients end date"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/tmp.nnzATA51ya" using 1 title "Audio period" with lines, "/tmp/tmp.nnzATA51ya" using 8 title "pw-record/62" with lines, "/tmp/tmp.nnzATA51ya" using 16 title "pacat/76" with lines
unset multiplot
unset output
