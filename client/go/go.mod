module mossgrove

go 1.19
