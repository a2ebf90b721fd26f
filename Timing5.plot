set output 'Timing5.svg
set terminal svg
set multiplot
set grid
set title "Clients duration"
set xlabel "audio cycles"
set ylabel "usec"
plot "/tmp/tmp.nnzATA51ya" using 10 title "pw-record/62" with lines, "/tmp/tmp.nnzATA51ya" using 18 title "pacat/76" with lines
unset multiplot
unset output
