// (filled in as this part lands)
