# Latency against CPU for oskelt and parec at fragments of 5 to 20 ms, one
# line per program and server, from the CSV lines capture_bench --curve ends
# with (collected in bench/curve.csv):
#   gnuplot -c bench/plot_curve.gp bench/curve.csv bench/curve.png
set datafile separator ","
set terminal pngcairo size 900,600 font "DejaVu Sans,11"
set output ARG2
set title "Latency against CPU: oskelt and parec, fragments 5, 8, 10, 15, 20 ms"
set xlabel "CPU seconds per minute of capture"
set ylabel "latency, median ms (tone onset to stdout)"
set key top right
set grid
# One data stream per line, so that the points of a program join up.
series(server, program) = sprintf("< grep '^%s,%s,' '%s'", server, program, ARG1)
plot for [server in "pipewire pulseaudio"] for [program in "oskelt parec"] \
     series(server, program) using 5:4 with linespoints pointtype 7 title program." (".server.")", \
     for [server in "pipewire pulseaudio"] for [program in "oskelt parec"] \
     series(server, program) using 5:4:(sprintf("%d", $3)) with labels offset 1,0.6 notitle
